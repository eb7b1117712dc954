// The numbered texts users see (captions, message boxes, status texts).
#pragma once

#include <string>

// The text of a string id; the empty text for an unknown id.
const char* GetString(int id);

// The text of a string id with its one "%s" filled by text.
std::string StringWithName(int id, const std::string& text);
