// Sends a file descriptor (standard output or error) into a temporary file while it lives, so
// a test can read what the code under test, or DCMTK, printed there.
#pragma once

#include <cstdio>
#include <string>

class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    // Puts the descriptor back and returns everything written to it meanwhile.
    std::string finish();

private:
    int m_fd;
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};
