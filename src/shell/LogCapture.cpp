/*
 * Redirects a thread's log text into the innermost LogCapture alive on it; each capture remembers
 * its predecessor, so they must end in reverse order of creation.
 */
#include "shell/LogCapture.h"

namespace {
thread_local LogCapture* t_capture = nullptr;
}

LogCapture::LogCapture() : m_previous(t_capture) {
    t_capture = this;
}

LogCapture::~LogCapture() {
    t_capture = m_previous;
}

std::string LogCapture::take() {
    std::string text;
    text.swap(m_text);
    return text;
}

bool LogCapture::append(const char* timestamp, const char* text) {
    if (!t_capture)
        return false;
    t_capture->m_text += timestamp ? timestamp : "";
    t_capture->m_text += text ? text : "";
    return true;
}
