/*
 * Puts support sessions together from the rig's fakes: broker messages are delivered as JSON,
 * while peers, channels and renderers come from the fake engine. A session is opened first, which
 * records its renderer, and then brought live, which records its control channel. The tests carry
 * both in OpenedSession and use them to feed pictures and read what was sent.
 */
#include "tests/ui/session_rig.h"

#include <QLinearGradient>
#include <QPainter>

#include "app/protocol/messages.h"

namespace lumora::ui::testing {

// The channel keeps all it has sent and seen is the index of the first unread message. With three
// sent and seen at 1, a call returns the last two and moves seen to 3; the next call returns
// nothing.
std::vector<protocol::Json> OpenedSession::takeSent() {
    std::vector<protocol::Json> out;
    if (!control) {
        return out;
    }
    const auto& sent = control->sent();
    for (; seen < sent.size(); ++seen) {
        out.push_back(protocol::Json::parse(sent[seen]));
    }
    return out;
}

OpenedSession openSession(UiRig& rig, const SessionSetup& setup) {
    // The broker's answer has to name the request it belongs to, so the connection is asked for
    // first.
    const std::string request = rig.connect();
    std::optional<core::WallTime> expiresAt;
    if (setup.expiresIn) {
        expiresAt = rig.clock.now() + *setup.expiresIn;
    }
    const protocol::SessionStarted started(request, setup.id, "dev-1", setup.deviceName,
                                           setup.platform, {{{"stun:stun.example:3478"}, {}, {}}},
                                           expiresAt, std::nullopt, setup.os);
    rig.supportDeliver(started.toJson());
    OpenedSession s;
    s.session = rig.support->find(setup.id);
    // The last renderer in the engine's list is taken for this session's, so it is picked up
    // before another session opens.
    const auto renderers = rig.device.engine.renderers();
    s.renderer = renderers.empty() ? nullptr : renderers.back();
    return s;
}

void goLive(UiRig& rig, OpenedSession& s) {
    rig.supportDeliver(
        protocol::SignalMessage(s.session->sessionId(), support::testing::offer()).toJson());
    // The offer comes first because this must be the peer connection that answers it.
    auto peer = rig.device.engine.lastPeerConnection();
    peer->emitRemoteVideo();
    s.control = peer->emitDataChannel("control");
    rig.settle();
    // Whatever the session sent while the channel opened is skipped, so takeSent starts with what
    // the test causes. It also resets the index for a new channel after a restart.
    s.seen = s.control->sent().size();
}

OpenedSession openLive(UiRig& rig, const SessionSetup& setup) {
    OpenedSession s = openSession(rig, setup);
    goLive(rig, s);
    return s;
}

QImage testPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
    sky.setColorAt(1, QColor(0x3f, 0x9c, 0xc9));
    p.fillRect(image.rect(), sky);
    // One unit is a hundredth of the width, so the drawing scales: at 1920 wide u is 19.2 and the
    // taskbar 76.8 pixels high.
    const double u = size.width() / 100.0;
    // A taskbar, a window with a title bar and some lines of text.
    p.fillRect(QRectF(0, size.height() - 4 * u, size.width(), 4 * u), QColor(0x20, 0x20, 0x24));
    const QRectF window(12 * u, 8 * u, 58 * u, 38 * u);
    p.fillRect(window, QColor(0xf4, 0xf4, 0xf4));
    p.fillRect(QRectF(window.left(), window.top(), window.width(), 3 * u),
               QColor(0xdd, 0xdd, 0xdd));
    for (int i = 0; i < 8; ++i) {
        p.fillRect(QRectF(window.left() + 3 * u, window.top() + (6 + 3.5 * i) * u,
                          (30 + (i * 7) % 20) * u, 1.2 * u),
                   QColor(0x9a, 0x9a, 0xa0));
    }
    for (int i = 0; i < 4; ++i) {
        p.fillRect(QRectF(3 * u, (6 + 8 * i) * u, 5 * u, 5 * u), QColor(0xff, 0xff, 0xff, 170));
    }
    return image;
}

void deliverPicture(UiRig& rig, OpenedSession& s, QSize size) {
    s.renderer->deliverFrame(testPicture(size));
    rig.settle();
}

}  // namespace lumora::ui::testing
