// The thread that waits on the message center and on the exit event and
// hands each message to the window thread, in queue order, once each.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <thread>

class ManualResetEvent;
class MsgCenter;
struct CenterMessage;

class CenterListener {
public:
    // deliver runs on the receiver's thread (queued), once per message.
    using Deliver = std::function<void(std::shared_ptr<CenterMessage>)>;

    CenterListener(QObject* receiver, Deliver deliver);
    // Joins the thread; the exit event must have been set.
    ~CenterListener();
    CenterListener(const CenterListener&) = delete;
    CenterListener& operator=(const CenterListener&) = delete;

    // Starts waiting on center's semaphore and on exit; both outlive the thread.
    bool start(MsgCenter& center, ManualResetEvent& exit);
    void join();

private:
    void run(MsgCenter& center, ManualResetEvent& exit);

    QObject* m_receiver;
    Deliver m_deliver;
    std::thread m_thread;
};
