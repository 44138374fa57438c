// The options of the commands that take one of a few names: the name given
// is stored as its value, any other text is refused with the names listed,
// and the help shows the names and the default by name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/commands/choice_option.h"

namespace tolvane::testing {
namespace {

enum class Colour { kRed, kGreen, kBlue };

const host::commands::Choices<Colour> kColours = {
    {"red", Colour::kRed}, {"green", Colour::kGreen}, {"blue", Colour::kBlue}};

struct ChoiceCase {
    const char* line;
    std::optional<Colour> stored;  // nullopt when the line is refused
    const char* refusal = "";
};

// The refused texts include the number each name stands for inside the
// parser, which must not pass for a name.
const ChoiceCase kCases[] = {
    {"--colour red", Colour::kRed},
    {"--colour blue", Colour::kBlue},
    {"--colour=green", Colour::kGreen},
    {"", Colour::kGreen},
    {"--colour 2", std::nullopt, "--colour: 2 not in {red,green,blue}"},
    {"--colour 0", std::nullopt, "--colour: 0 not in {red,green,blue}"},
    {"--colour Red", std::nullopt, "--colour: Red not in {red,green,blue}"},
    {"--colour purple", std::nullopt, "--colour: purple not in {red,green,blue}"},
};

TEST(ChoiceOptionTest, StoresTheValueOfTheNameGivenAndRefusesAnyOtherText) {
    for (const ChoiceCase& tried : kCases) {
        SCOPED_TRACE(tried.line);
        CLI::App app;
        Colour colour = Colour::kGreen;
        host::commands::AddChoiceOption(app, "--colour", colour, kColours, "The colour.");
        try {
            app.parse(tried.line, false);
            ASSERT_TRUE(tried.stored) << "taken, yet meant to be refused";
            EXPECT_EQ(colour, *tried.stored);
        } catch (const CLI::ValidationError& error) {
            EXPECT_FALSE(tried.stored) << error.what();
            EXPECT_EQ(std::string(error.what()), tried.refusal);
        }
    }
}

TEST(ChoiceOptionTest, TheHelpShowsTheNamesAndTheDefaultByName) {
    CLI::App app;
    Colour colour = Colour::kBlue;
    const CLI::Option* option = host::commands::AddChoiceOption(app, "--colour", colour, kColours, "The colour.");
    EXPECT_EQ(option->get_type_name(), "TEXT:{red,green,blue}");
    EXPECT_EQ(option->get_default_str(), "blue");
}

TEST(ChoiceOptionTest, AnOptionalValueIsSetOnlyWhenGivenAndShowsNoDefault) {
    for (const ChoiceCase& tried : {ChoiceCase{"", std::nullopt}, ChoiceCase{"--colour red", Colour::kRed}}) {
        SCOPED_TRACE(tried.line);
        CLI::App app;
        std::optional<Colour> colour;
        const CLI::Option* option = host::commands::AddChoiceOption(app, "--colour", colour, kColours, "The colour.");
        app.parse(tried.line, false);
        EXPECT_EQ(colour, tried.stored);
        EXPECT_EQ(option->get_type_name(), "TEXT:{red,green,blue}");
        EXPECT_EQ(option->get_default_str(), "");
    }
}

}  // namespace
}  // namespace tolvane::testing
