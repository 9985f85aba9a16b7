/*
 * Turns the broker's reason codes into the Russian sentences the user reads. Each public function
 * searches its own table through lookup and supplies its own fallback when the code has no row, so
 * the result is never empty. The tables are constant and nothing is kept between calls, so the
 * order of calls does not matter.
 */
#include "app/texts/outcome_texts.h"

#include <array>
#include <utility>

namespace lumora::texts {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Scans the rows in order and returns a copy of the first match; an empty optional leaves the
// choice of fallback to the caller.
std::optional<std::string> lookup(const auto& table, std::string_view code) {
    for (const auto& [key, text] : table) {
        if (key == code) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

// The array size has to equal the number of rows: a larger one would add rows with an empty key,
// which an empty code would then match.
constexpr std::array<Row, 6> kRejected{{
    {"invalid_code", "Неверный или устаревший код. Попросите текущий код устройства"},
    {"session_limit", "Открыто максимальное число сеансов"},
    {"already_connected", "Вы уже подключены к этому устройству"},
    {"device_busy", "Устройство занято другим сеансом"},
    {"unavailable", "Сервер временно недоступен, попробуйте ещё раз"},
    {"tarvo_terminal", "Для подключения к этому устройству обратитесь в поддержку"},
}};

constexpr std::array<Row, 5> kBrokerErrors{{
    {"unauthorized", "Вход истёк, войдите снова"},
    {"unsupported_protocol", "Версия приложения устарела, обновите Lumora"},
    {"unavailable", "Сервер временно недоступен"},
    {"sign_in_required", "Нужен вход через Tarvo"},
    {"banned",
     "Доступ закрыт администратором. С этого компьютера или адреса подключаться нельзя. "
     "Обратитесь к администратору Lumora."},
}};

constexpr std::array<Row, 11> kEnded{{
    {"time_limit", "Время сеанса (10 минут) истекло"},
    {"device", "Устройство завершило сеанс"},
    {"support", "Сеанс завершён"},
    {"disconnect", "Связь с устройством потеряна"},
    {"shutdown", "Сервер перезапускается, подключитесь снова"},
    {"reboot", "Устройство перезагружается"},
    {"declined", "Подключение отклонено на устройстве"},
    {"unanswered", "Пользователь устройства не ответил"},
    {"banned", "Сессия завершена: доступ закрыт администратором"},
    {"revoked", "Сеанс завершён: терминал отвязан в Tarvo"},
    {"screen_unavailable", "Рабочий стол устройства не разрешает показывать экран"},
}};

}  // namespace

std::string sessionRejectedText(std::string_view reason,
                                std::optional<std::int64_t> retryAfterSeconds) {
    // Handled ahead of the table because its text carries a number: 30 gives "Повторите через 30
    // с". The test is for presence, so 0 is printed too.
    if (reason == "rate_limited") {
        if (retryAfterSeconds) {
            return "Слишком много попыток. Повторите через " + std::to_string(*retryAfterSeconds) +
                   " с";
        }
        return "Слишком много попыток. Повторите позже";
    }
    if (auto text = lookup(kRejected, reason)) {
        return *text;
    }
    return "Подключение отклонено (" + std::string(reason) + ")";
}

std::string brokerErrorText(std::string_view code) {
    if (auto text = lookup(kBrokerErrors, code)) {
        return *text;
    }
    return "Ошибка сервера (" + std::string(code) + ")";
}

// Unlike the other two, the fallback does not show the unknown code; it reads the same as
// "support".
std::string sessionEndedText(std::string_view by) {
    return lookup(kEnded, by).value_or("Сеанс завершён");
}

}  // namespace lumora::texts
