#include "ui/QtLoopBridge.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

QtLoopBridge::QtLoopBridge(EventLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.pollFd(), QSocketNotifier::Read) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&notifier_, &QSocketNotifier::activated, this, &QtLoopBridge::runRound);
    connect(&timer_, &QTimer::timeout, this, &QtLoopBridge::runRound);
    // Qt events (a click that starts a loop timer, say) may move the next deadline;
    // checking before every wait, and whenever Qt processes events without waiting,
    // catches them all.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &QtLoopBridge::arm);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &QtLoopBridge::arm);
    }
    arm();
}

QtLoopBridge::~QtLoopBridge() = default;

void QtLoopBridge::runRound() {
    if (inRound_) return;
    inRound_ = true;
    notifier_.setEnabled(false);
    loop_.runOnce(0);
    notifier_.setEnabled(true);
    inRound_ = false;
    arm();
}

void QtLoopBridge::arm() {
    if (inRound_) return;
    int ms = loop_.msUntilNextWork();
    if (ms < 0) {
        timer_.stop();
        armedFor_ = {};
        return;
    }
    auto due = EventLoop::Clock::now() + std::chrono::milliseconds(ms);
    // Already armed for (nearly) the same moment: leave the timer alone.
    if (timer_.isActive() && due - armedFor_ < std::chrono::milliseconds(1) &&
        armedFor_ - due < std::chrono::milliseconds(1))
        return;
    armedFor_ = due;
    timer_.start(ms);
}
