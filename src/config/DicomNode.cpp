/*
 * Accepts a field's text only when it has 1 to 19 characters.
 */
#include "config/DicomNode.h"

bool DicomNode::assign(std::string& field, const std::string& text) {
    if (text.empty() || text.size() >= kFieldSize)
        return false;
    field = text;
    return true;
}
