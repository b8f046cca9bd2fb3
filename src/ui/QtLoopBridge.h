#pragma once
// QtLoopBridge: runs the agent's event loop inside Qt's. A socket notifier on the
// loop's descriptor runs one non-blocking round whenever sockets or posted work are
// ready, and a single-shot timer is kept armed for the loop's next timer deadline
// (re-armed after each round and whenever Qt is about to wait or wakes). Modal dialogs and
// message boxes therefore keep delivering sockets, timers and posted messages.
//
// A round never runs inside another round. While a round runs the notifier is off, so
// a modal dialog opened from inside a round (a programming error: open them only from
// Qt events) stalls the loop instead of spinning on the ready descriptor.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/EventLoop.h"

class QtLoopBridge : public QObject {
    Q_OBJECT
public:
    explicit QtLoopBridge(EventLoop& loop, QObject* parent = nullptr);
    ~QtLoopBridge() override;
    QtLoopBridge(const QtLoopBridge&) = delete;
    QtLoopBridge& operator=(const QtLoopBridge&) = delete;

private:
    void runRound();
    // Arms the timer for the loop's next deadline (stops it when none is due).
    void arm();

    EventLoop& loop_;
    QSocketNotifier notifier_;
    QTimer timer_;
    EventLoop::Clock::time_point armedFor_{};
    bool inRound_ = false;
};
