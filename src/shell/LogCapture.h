// Collects what the calling thread logs (its own lines and the toolkit's)
// instead of writing it, so that work done on a pool thread can be logged
// later, in the order a one-by-one run would have written it.
#pragma once

#include <string>

class LogCapture {
public:
    LogCapture();
    // Hands the thread back to the capture that was active before, if any.
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was collected so far (timestamps included); empties the capture.
    std::string take();

    // Appends the text to the calling thread's capture; false when none is active.
    static bool append(const char* timestamp, const char* text);

private:
    std::string m_text;
    LogCapture* m_previous;
};

// Writes already formatted text (for example a capture's) to the log as it is, in one piece
// and at any length.
void writeLogText(const std::string& text);
