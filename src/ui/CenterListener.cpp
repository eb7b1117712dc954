#include "ui/CenterListener.h"

#include "shell/Log.h"
#include "shell/ManualResetEvent.h"
#include "shell/MsgCenter.h"
#include "shell/WaitAny.h"

#include <QMetaObject>

CenterListener::CenterListener(QObject* receiver, Deliver deliver)
    : m_receiver(receiver), m_deliver(std::move(deliver)) {}

CenterListener::~CenterListener() {
    join();
}

bool CenterListener::start(MsgCenter& center, ManualResetEvent& exit) {
    if (m_thread.joinable())
        return false;
    try {
        m_thread = std::thread([this, &center, &exit] { run(center, exit); });
    } catch (...) {
        return false;
    }
    return true;
}

void CenterListener::join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CenterListener::run(MsgCenter& center, ManualResetEvent& exit) {
    for (;;) {
        const WaitResult woke = waitAny(center.semaphore(), exit);
        if (woke == WaitResult::EventSet)
            return;
        if (woke != WaitResult::SemaphoreAcquired)
            continue;
        std::unique_ptr<CenterMessage> popped = center.pop();
        if (!popped) {
            writeLog(1, "warning: empty msg from MsgCenter");
            continue;
        }
        std::shared_ptr<CenterMessage> message(std::move(popped));
        // Posted, not waited for: the window thread may be inside a long
        // file operation that pumps messages only now and then. Dropped
        // with the receiver when it is gone.
        QMetaObject::invokeMethod(
            m_receiver, [deliver = m_deliver, message] { deliver(message); }, Qt::QueuedConnection);
    }
}
