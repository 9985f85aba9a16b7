#include "host/program.h"

#include <QApplication>
#include <memory>

#include "app/main/deployment_settings.h"
#include "app/main/startup.h"
#include "app/support/host_channel_recording_backend.h"
#include "app/support/recording_files.h"
#include "app/ui/shell/lumora_app.h"
#include "app/ui/shell/russian_translations.h"
#include "app/ui/shell/theme_controller.h"
#include "core/detached.h"
#include "core/log.h"
#include "core/system_clock.h"
#include "host/debug_console.h"
#include "host/main_window.h"
#include "host/recorder_channel.h"
#include "host/screen_filter.h"
#include "host/single_instance.h"
#include "platform/folders.h"
#include "platform/local_messenger.h"
#include "platform/process_runner.h"
#include "rtc/gst/gst_engine.h"

namespace lumora::host {
namespace {

// Everything the running program is made of. Members go in reverse order: the window
// before the services, the services before the channels, the channels before the engine.
class Program {
public:
    Program(app::DeploymentSettings deployment, platform::Folders folders)
        : deployment_(std::move(deployment)), folders_(std::move(folders)) {}

    // Start-up runs on the event loop; a failure ends the loop with exit code 1 before any
    // window exists.
    int exec(SingleInstance& instance) {
        QObject::connect(&instance, &SingleInstance::raiseRequested, &context_, [this] {
            if (window_) {
                window_->bringToFront();
            }
        });
        QMetaObject::invokeMethod(
            &context_, [this] { core::startDetached(start(), "[startup] start-up"); },
            Qt::QueuedConnection);
        const int code = QApplication::exec();
        // The filter's processor leaves the capture first; running recordings are then
        // finalised (for a bounded time); then the screens go, before the services and the
        // engine.
        filter_.close();
        recorder_.close();
        window_.reset();
        return code;
    }

private:
    QCoro::Task<void> start() {
        try {
            startup_ = co_await app::Startup::run(deployment_, platform());
        } catch (const std::exception& e) {
            core::logLine(std::string("[startup] ") + e.what());
            QCoreApplication::exit(1);
            co_return;
        }
        auto* content = new ui::LumoraApp(startup_->services());
        window_ = std::make_unique<MainWindow>(content);
        // The frame follows the theme the screens are in, not the desktop's alone.
        ui::ThemeController& theme = content->theme();
        auto followTheme = [this, &theme] {
            window_->setDarkFrame(theme.brightness() == ui::Brightness::dark);
        };
        QObject::connect(&theme, &ui::ThemeController::themeChanged, window_.get(), followTheme);
        followTheme();
        window_->show();
    }

    app::StartupPlatform platform() {
        return app::StartupPlatform{
            .clock = clock_,
            .engine = engine_,
            .runner = *runner_,
            .messenger = &messenger_,
            .openPreferences = {},
            .applicationData = [this] { return folders_.applicationData; },
            .openSecrets = {},
            .deviceParts =
                [this] {
                    // The device's own window is this one, whatever its native class.
                    return device::DevicePlatformParts::system(
                        engine_, *runner_, platform::WindowOps::forWindow([this] {
                            return window_ ? window_->nativeHandle() : std::uintptr_t{0};
                        }));
                },
            .deviceName = {},
            .deviceConnector = {},
            .supportConnector = {},
            .recordingBackend = support::HostChannelRecordingBackend::factory(
                messenger_, clock_, *runner_, support::recordingsFolder(folders_.videos)),
            .chooseCodec = {},
            .preferVideo = {},
            .chooseSaveFile = {},
            .installer = {},
        };
    }

    const app::DeploymentSettings deployment_;
    const platform::Folders folders_;
    QObject context_;
    core::SystemClock clock_;
    // Nothing before "registered" needs GStreamer: a new installation's scan of its plug-ins
    // runs beside the start-up.
    rtc::gst::GstEngine engine_{deployment_.relayOnly, rtc::gst::GstEngine::Setup::inBackground};
    std::unique_ptr<platform::ProcessRunner> runner_ = platform::ProcessRunner::create(clock_);
    platform::LocalMessenger messenger_;
    RecorderChannel recorder_{messenger_};
    ScreenFilter filter_{messenger_, engine_};
    std::unique_ptr<app::Startup> startup_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

int runProgram(int argc, char** argv) {
    openDebugConsole();
    QApplication application(argc, argv);
    if (!ui::installRussianTranslations(application)) {
        core::logLine("[host] Qt's Russian translations are not installed");
    }
    // The preference store and the folders are named after the organisation and program.
    QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumora"));
    // Wayland desktops match the window to the installed lumora.desktop by this name;
    // X11 ones by the window class, which follows the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral("lumora"));
    app::DeploymentSettings deployment;
    try {
        deployment = app::DeploymentSettings::load(QCoreApplication::arguments(),
                                                   QCoreApplication::applicationDirPath());
    } catch (const std::exception& e) {
        core::logLine(std::string("[startup] ") + e.what());
        return 1;
    }
    platform::Folders folders = platform::Folders::system();
    SingleInstance instance(QString::fromStdString(folders.applicationData));
    if (!instance.claim()) {
        core::logLine(instance.askRunningCopyToRaise()
                          ? "[host] Lumora runs already: asked it to come to the front"
                          : "[host] Lumora runs already");
        return 0;
    }
    Program program(std::move(deployment), std::move(folders));
    return program.exec(instance);
}

}  // namespace lumora::host
