// The numbered texts users see (captions, message boxes, status texts).
#pragma once

// The text of a string id; the empty text for an unknown id.
const char* GetString(int id);
