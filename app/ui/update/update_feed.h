#pragma once
// What the screens read of the update service and ask of it: the banner and the about
// section see the service only through this, so their tests can feed them any state.

#include <QObject>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace lumora::update {
class UpdateService;
}

namespace lumora::ui {

class UpdateFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The service's status line; empty when it has nothing to say.
    virtual std::string status() const = 0;
    // The verified installer's version label; nothing until one is ready.
    virtual std::optional<std::string> readyVersion() const = 0;
    // True while installing would disturb a remote session.
    virtual bool sessionActive() const = 0;
    virtual QCoro::Task<void> check(bool manual) = 0;
    // The text to show after the banner's button; empty when there is nothing to say.
    virtual QCoro::Task<std::string> installNow() = 0;

signals:
    void changed();
};

// The feed of the real service, which must outlive it.
class UpdateServiceFeed final : public UpdateFeed {
    Q_OBJECT
public:
    explicit UpdateServiceFeed(update::UpdateService& service, QObject* parent = nullptr);

    std::string status() const override;
    std::optional<std::string> readyVersion() const override;
    bool sessionActive() const override;
    QCoro::Task<void> check(bool manual) override;
    QCoro::Task<std::string> installNow() override;

private:
    update::UpdateService& service_;
};

}  // namespace lumora::ui
