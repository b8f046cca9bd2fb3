#include "ui/QtLoopBridge.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>

#include "support/LoopbackPeer.h"

namespace {

// Inside a modal run, a loop timer started from a Qt event fires, a connection is made
// and its bytes arrive, and posted work runs.
TEST(QtLoopBridgeTest, AModalDialogKeepsDeliveringTimersSocketsAndPostedWork) {
    auto loop = EventLoop::create();
    QtLoopBridge bridge(*loop);
    RelayPort listener;
    ASSERT_TRUE(listener.listening());
    LoopbackPeer client;
    QDialog dialog;
    bool timerFired = false;

    QTimer::singleShot(0, [&] {
        loop->addTimer(20, false, [&] {
            timerFired = true;
            client.connectTo("127.0.0.1", listener.port());
            client.sendBytes("hello");
        });
    });
    EventLoop::TimerId watch = loop->addTimer(5, true, [&] {
        LoopbackPeer* peer = listener.peer();
        if (peer && peer->received() == "hello") loop->post([&] { dialog.accept(); });
    });
    QTimer::singleShot(10000, &dialog, &QDialog::reject);   // a deadline, not a pace

    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(timerFired);
    loop->cancelTimer(watch);
}

}  // namespace
