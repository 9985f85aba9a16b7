/*
 * Each test walks a table of codes and compares the whole Russian text that the user would read.
 * Besides the known codes, the tables hold unknown ones and ones in the wrong case, which pins
 * down that codes are matched exactly and that each function has a fallback. A change of wording
 * therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include "app/texts/outcome_texts.h"

using namespace lumora::texts;

TEST(OutcomeTexts, RejectedReasons) {
    EXPECT_EQ(sessionRejectedText("rate_limited", 30),
              "Слишком много попыток. Повторите через 30 с");
    // Without a number of seconds the text must not name a time.
    EXPECT_EQ(sessionRejectedText("rate_limited"), "Слишком много попыток. Повторите позже");
    // The last three rows reach the fallback, which quotes the code as it came: "Device_Busy" is
    // not "device_busy", and an empty code leaves empty brackets.
    struct Case {
        const char* reason;
        const char* text;
    } cases[] = {
        {"invalid_code", "Неверный или устаревший код. Попросите текущий код устройства"},
        {"session_limit", "Открыто максимальное число сеансов"},
        {"already_connected", "Вы уже подключены к этому устройству"},
        {"device_busy", "Устройство занято другим сеансом"},
        {"unavailable", "Сервер временно недоступен, попробуйте ещё раз"},
        {"tarvo_terminal", "Для подключения к этому устройству обратитесь в поддержку"},
        {"weird", "Подключение отклонено (weird)"},
        {"Device_Busy", "Подключение отклонено (Device_Busy)"},
        {"", "Подключение отклонено ()"},
    };
    for (const auto& c : cases) {
        // The reason is printed on failure to tell which row broke; the remaining rows still run.
        EXPECT_EQ(sessionRejectedText(c.reason), c.text) << c.reason;
    }
    // The seconds only matter for rate limiting.
    EXPECT_EQ(sessionRejectedText("device_busy", 5), "Устройство занято другим сеансом");
}

// "unavailable" reads differently here than as a reason for a rejected session, so the two
// functions cannot share one table.
TEST(OutcomeTexts, BrokerErrors) {
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {
        {"unauthorized", "Вход истёк, войдите снова"},
        {"unsupported_protocol", "Версия приложения устарела, обновите Lumora"},
        {"unavailable", "Сервер временно недоступен"},
        {"sign_in_required", "Нужен вход через Tarvo"},
        {"banned",
         "Доступ закрыт администратором. С этого компьютера или адреса подключаться нельзя. "
         "Обратитесь к администратору Lumora."},
        {"oops", "Ошибка сервера (oops)"},
        {"Banned", "Ошибка сервера (Banned)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brokerErrorText(c.code), c.text) << c.code;
    }
}

// Unlike the other two fallbacks, this one does not show the unknown value: "", "whatever" and
// "Banned" read just like "support".
TEST(OutcomeTexts, SessionEnded) {
    struct Case {
        const char* by;
        const char* text;
    } cases[] = {
        {"time_limit", "Время сеанса (10 минут) истекло"},
        {"device", "Устройство завершило сеанс"},
        {"support", "Сеанс завершён"},
        {"disconnect", "Связь с устройством потеряна"},
        {"shutdown", "Сервер перезапускается, подключитесь снова"},
        {"reboot", "Устройство перезагружается"},
        {"declined", "Подключение отклонено на устройстве"},
        {"banned", "Сессия завершена: доступ закрыт администратором"},
        {"revoked", "Сеанс завершён: терминал отвязан в Tarvo"},
        {"screen_unavailable", "Рабочий стол устройства не разрешает показывать экран"},
        {"", "Сеанс завершён"},
        {"whatever", "Сеанс завершён"},
        {"Banned", "Сеанс завершён"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sessionEndedText(c.by), c.text) << c.by;
    }
}
