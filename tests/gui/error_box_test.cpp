/*
 * Checks how error texts are shown. withFullStop adds a full stop after a letter, a digit or a
 * slash, but not after punctuation, a closing quote or bracket, a trailing blank or an empty text.
 * runHandler stops a handler at its exception and shows the message with that full stop.
 */
#include "gui/error_box.h"
#include "test_support.h"
#include "ui_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace skyloupe {
namespace {

TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersAboveIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"Failed to get data for 'host'", "Failed to get data for 'host'"},
        {"No capture driver selected", "No capture driver selected."},
        {"Done.", "Done."},
        {"Really!", "Really!"},
        {"(see above)", "(see above)"},
        {"ends in a blank ", "ends in a blank "},
        {"a, b,", "a, b,"},
        {"path/", "path/."},
        {"count: 5", "count: 5."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(withFullStop(QString::fromUtf8(message)).toStdString(), shown);
    }
}

TEST(ErrorBox, AHandlersErrorEndsItAndIsShown) {
    test::RecordedErrors errors;
    bool after = false;
    runHandler([&] {
        throw std::runtime_error("Cannot open the capture driver");
        after = true;
    });
    // The throw leaves the lambda, so the line after it never runs.
    EXPECT_FALSE(after);
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("Cannot open the capture driver.")});
}

} // namespace
} // namespace skyloupe
