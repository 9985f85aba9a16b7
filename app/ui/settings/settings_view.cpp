#include "app/ui/settings/settings_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/texts/login_start_texts.h"
#include "app/ui/settings/about_section.h"
#include "app/ui/settings/install_id_section.h"
#include "app/ui/settings/stats_export_row.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/drop_down.h"
#include "app/ui/widgets/section_card.h"
#include "app/ui/widgets/segmented_selector.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/toggle_switch.h"

namespace lumora::ui {
namespace {

using settings::ThemeMode;
using settings::VideoCodec;

constexpr ThemeMode kModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};

QString label(VideoCodec codec) {
    return QString::fromUtf8(settings::videoCodecLabel(codec).data(),
                             static_cast<qsizetype>(settings::videoCodecLabel(codec).size()));
}

// A setting's title and its explanation beside its switch.
QHBoxLayout* switchRow(const QString& title, QLabel* subtitle, ToggleSwitch* toggle) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(textLabel(title, 14, QFont::Medium));
    text->addWidget(subtitle);
    row->addLayout(text, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

SettingsView::SettingsView(const app::AppServices& services, UpdateFeed* updates, QWidget* parent)
    : QWidget(parent),
      services_(services),
      theme_(new SegmentedSelector(
          {QStringLiteral("Системная"), QStringLiteral("Светлая"), QStringLiteral("Тёмная")})),
      resetTrust_(makeButton(QStringLiteral("Сбросить доверие к сотрудникам Tarvo"),
                             ButtonVariant::outlined)),
      codec_(new DropDown),
      storedChoice_(textLabel({}, 13.5)),
      codecNote_(textLabel({}, 12.5, QFont::Normal, "muted")),
      startAtLogin_(new ToggleSwitch),
      stats_(new ToggleSwitch),
      statsSubtitle_(textLabel({}, 12.5, QFont::Normal, "muted")),
      installId_(new InstallIdSection(QString::fromStdString(services.supportInstallId))),
      about_(new AboutSection(services.deployment.brokerEndpoint, updates)) {
    setObjectName(QStringLiteral("settings-view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto add = [&](SectionCard* card) {
        sections_.push_back(card);
        column->addWidget(card);
        return card->content();
    };

    add(new SectionCard(QStringLiteral("Оформление"), Icon::palette))->addWidget(theme_);
    connect(theme_, &SegmentedSelector::chosen, this,
            [this](int i) { services_.settings.setThemeMode(kModes[i]); });

    QVBoxLayout* access =
        add(new SectionCard(QStringLiteral("Доступ к этому устройству"), Icon::shield));
    access->setSpacing(12);
    access->addWidget(
        textLabel(QStringLiteral("Подключение из приложения нужно разрешать каждый раз. После "
                                 "первого подключения из Tarvo тот же сотрудник может вернуться в "
                                 "течение 24 часов без повторного запроса в Lumora."),
                  14));
    access->addWidget(resetTrust_, 0, Qt::AlignLeft);
    connect(resetTrust_, &QPushButton::clicked, this, &SettingsView::_resetTrust);
    setAutomationId(startAtLogin_, QStringLiteral("start-at-login"));
    access->addLayout(switchRow(
        uiText(texts::kStartAtLogin),
        textLabel(uiText(texts::kStartAtLoginNote), 12.5, QFont::Normal, "muted"), startAtLogin_));
    connect(startAtLogin_, &ToggleSwitch::clicked, this, [this](bool on) {
        if (!services_.device.setStartsAtLogin(on)) {
            showMessage(this, uiText(texts::kStartAtLoginNotChanged));
        }
    });

    QVBoxLayout* codec =
        add(new SectionCard(QStringLiteral("Кодек экрана с этого устройства"), Icon::camera));
    codec->setSpacing(10);
    setAutomationId(codec_, QStringLiteral("video-codec"));
    for (VideoCodec c : settings::kVideoCodecs) {
        codec_->addItem(label(c));
    }
    codec->addWidget(codec_);
    codec->addWidget(storedChoice_);
    codec->addWidget(codecNote_);
    connect(codec_, &QComboBox::activated, this,
            [this](int i) { services_.settings.setVideoCodec(settings::kVideoCodecs[i]); });

    QVBoxLayout* statistics =
        add(new SectionCard(QStringLiteral("Статистика интернет-соединения"), Icon::network));
    statistics->setSpacing(12);
    statistics->addLayout(switchRow(QStringLiteral("Собирать статистику интернет-соединения"),
                                    statsSubtitle_, stats_));
    const QString target = services.stats != nullptr ? services.stats->probeAddress()
                                                     : services.deployment.probeTarget;
    statsSubtitle_->setText(QStringLiteral("Каждые 10 секунд проверяется доступность ") + target +
                            QStringLiteral(". Записи хранятся только на этом устройстве 7 дней."));
    connect(stats_, &ToggleSwitch::clicked, this,
            [this](bool on) { services_.settings.setStatsEnabled(on); });
    if (services.stats != nullptr) {
        export_ = new StatsExportRow(services.stats->store());
        statistics->addWidget(export_);
    }

    add(installId_);
    add(about_);

    connect(&services_.settings, &settings::AppSettings::changed, this, &SettingsView::_refresh);
    connect(&services_.support, &support::SupportService::changed, this, &SettingsView::_refresh);
    connect(&services_.device, &device::DeviceService::changed, this, &SettingsView::_refresh);
    _refresh();
}

void SettingsView::_refresh() {
    const settings::AppSettings& s = services_.settings;
    for (int i = 0; i < 3; ++i) {
        if (kModes[i] == s.themeMode()) {
            theme_->setCurrentIndex(i);
        }
    }
    const VideoCodec chosen = s.videoCodec();
    for (std::size_t i = 0; i < settings::kVideoCodecs.size(); ++i) {
        if (settings::kVideoCodecs[i] == chosen) {
            codec_->setCurrentIndex(static_cast<int>(i));
        }
    }
    const bool automatic = chosen == VideoCodec::auto_;
    const bool stored = automatic && s.probeTime().has_value();
    storedChoice_->setText(stored ? QStringLiteral("Сохранённый выбор — ") + label(s.probeResult())
                                  : QString());
    storedChoice_->setVisible(stored);
    codecNote_->setText(automatic
                            ? QStringLiteral("При подключении по коду проверяем кодировщик не чаще "
                                             "раза в 7 дней. Проверка занимает до 2,5 секунды.")
                            : QStringLiteral("Для следующего сеанса без самопроверки. Если этот "
                                             "кодек недоступен, выберем совместимый."));
    stats_->setChecked(s.statsEnabled());
    startAtLogin_->setChecked(services_.device.startsAtLogin());
}

void SettingsView::_resetTrust() {
    const bool written = services_.settings.saveConsent(std::nullopt, std::nullopt);
    showMessage(
        this, written ? QStringLiteral("При следующем подключении из Tarvo потребуется разрешение.")
                      : QStringLiteral("Не удалось сохранить сброс. Повторите попытку."));
}

QString SettingsView::storedChoiceText() const {
    return storedChoice_->isHidden() ? QString() : storedChoice_->text();
}
QString SettingsView::codecNote() const {
    return codecNote_->text();
}
QString SettingsView::statsSubtitle() const {
    return statsSubtitle_->text();
}

}  // namespace lumora::ui
