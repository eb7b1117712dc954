#include "shell/SystemError.h"

#include <cstring>

std::string SystemErrorText(int code) {
    char buffer[256] = {};
    // The GNU strerror_r: returns the text, in buffer or in a static table.
    return ::strerror_r(code, buffer, sizeof buffer);
}
