// The .vexpreset format, the factory bank as compiled in, and the player's
// folder, through the preset library itself.

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "preset/preset.h"
#include "resources/factory_presets.h"

using vexpreset::Preset;
using vexpreset::readPreset;
using vexpreset::writePreset;

// LeakSanitizer asks for this function's string to get extra suppressions; the single pattern
// drops any leak report whose stack passes through the C library routine __argz_add_sep, so such a
// report does not fail the run.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:__argz_add_sep"; }

namespace {

namespace fs = std::filesystem;

// Every tone control away from its default, with digits a short decimal
// text cannot hold, and every choice at its last entry.
Preset unusualPreset() {
    // The name and category given here are the ones the header check in the first test expects on
    // the first two lines of the written text.
    Preset p = vexpreset::defaultPreset("Odd one", "Lead");
    p.comment = "Everything moved";
    for (int id = 0; id < N_PARAMS; ++id) {
        const ParamDesc& d = PD[id];
        // Choices take their last index. Continuous values take the fraction (0.1 + id/97)/3 of
        // their range, e.g. id 1 gives (0.1 + 0.0103)/3 ≈ 0.03677, a number with more digits than
        // a short decimal can carry. For any id below 97 the fraction stays under 0.37, so the
        // value stays inside [min, max].
        p.values[id] = d.choices ? d.nChoices - 1 : d.min + (d.max - d.min) * (0.1 + id / 97.0) / 3.0;
    }
    return p;
}

// A folder of its own under the build's temporary space, removed after.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // The process id keeps parallel test processes out of each other's folder; remove_all
        // clears anything left under the same name by an earlier run.
        path = fs::temp_directory_path() / ("vex-preset-test-" + std::to_string(::getpid()));
        fs::remove_all(path);
    }
    // The destructor removes the tree even when an ASSERT returns from the test early.
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

TEST(PresetFile, WritesEveryToneControlByNameAndReadsItBackExactly) {
    const Preset p = unusualPreset();
    const std::string text = writePreset(p);
    // rfind with position 0 tests for a prefix: the name, category and comment lines come first in
    // that order, then the first parameter, with a choice written as its entry text rather than
    // its index.
    EXPECT_EQ(text.rfind("preset-name=Odd one\ncategory=Lead\ncomment=Everything moved\nInput jack=LOW (~30 mV)\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nReverb tank nonlinearity (0 = linear)="), std::string::npos);
    // A parameter's name appears as a key exactly when isTone holds for it, so no player or
    // computer setting is written.
    for (int id = 0; id < N_PARAMS; ++id)
        EXPECT_EQ(text.find(std::string("\n") + PD[id].name + "=") != std::string::npos, vexpreset::isTone(id))
            << PD[id].name;
    std::string why;
    const auto back = readPreset(text, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->name, p.name);
    EXPECT_EQ(back->category, p.category);
    EXPECT_EQ(back->comment, p.comment);
    for (int id = 0; id < N_PARAMS; ++id) {
        if (vexpreset::isTone(id)) {
            // Exact equality: the written numbers must carry enough digits to give back the very
            // same doubles.
            EXPECT_EQ(back->values[id], p.values[id]) << PD[id].name;
        }
    }
    // Writing what was read yields byte-identical text, so the format is stable across a load and
    // a save.
    EXPECT_EQ(writePreset(*back), text);
}

TEST(PresetFile, ThePlayersGuitarAndComputerAreNotPartOfATone) {
    // These four are left out of a tone: a file that sets them must not change them.
    for (int id : {P_INST_LEVEL, P_INPUT_REF, P_OVERSAMPLING, P_ECO}) EXPECT_FALSE(vexpreset::isTone(id)) << PD[id].name;
    const auto p = readPreset("preset-name=x\nInstrument level (mV peak)=2000\nOversampling (distortion)=4x\n"
                              "Eco (2x: power amp at base rate, about 1/3 less CPU)=On\nInput reference=1\n");
    ASSERT_TRUE(p);
    // Even though the text sets all four away from their defaults, each value read back is its
    // default.
    for (int id : {P_INST_LEVEL, P_INPUT_REF, P_OVERSAMPLING, P_ECO}) EXPECT_EQ(p->values[id], PD[id].def) << PD[id].name;
}

TEST(PresetFile, ReadsTolerantlyWhatItCanRead) {
    // Comment lines, CRLF endings, blanks around keys and values, text after a number, and keys no
    // parameter has are all passed over rather than refused.
    const auto p = readPreset(
        "# written by hand\r\n"
        "  preset-name =  Hand made  \r\n"
        "\r\n"
        "Treble=7.25 (a bit less than stock)\r\n"
        "Channel=Preamp 2\r\n"
        "Master Volume=42\r\n"
        "Output level (dB)=-3 dB\r\n"
        "Reverb tank nonlinearity (0 = linear)=2\r\n"
        "Tube V101=1\r\n"
        "Tube V102=2.6\r\n"
        "Gain knob of another amp=11\r\n"
        "colour=red");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Hand made");
    EXPECT_EQ(p->category, "");
    EXPECT_EQ(p->values[P_TREBLE], 7.25);
    // "Preamp 2" is read by its entry text and stored as its index, 1.
    EXPECT_EQ(p->values[P_CHANNEL], 1.0);
    EXPECT_EQ(p->values[P_MASTER], 10.0);  // clamped to the range
    EXPECT_EQ(p->values[P_OUTPUT_LEVEL], -3.0);
    EXPECT_EQ(p->values[P_REVERB_NONLIN], 2.0);
    EXPECT_EQ(p->values[P_TUBE_V101], 1.0);
    // 2.6 rounds to the nearest switch position, 3, not down to 2.
    EXPECT_EQ(p->values[P_TUBE_V102], 3.0);  // a switch takes its nearest position, as saving it would
    for (int id : {P_INPUT_JACK, P_VOLUME1, P_VOLUME2, P_MIDDLE, P_BASS, P_PRESENCE, P_REVERB}) EXPECT_EQ(p->values[id], PD[id].def) << "missing keys keep defaults";
}

TEST(PresetFile, RefusesWholeFilesItCannotReadWithOneLineSayingWhere) {
    struct Case {
        const char* label;
        std::string text;
        const char* reason;
    };
    // Each case must refuse the whole text and give a reason that contains the expected fragment.
    const Case cases[] = {
        {"no name", "category=Clean\nTreble=5\n", "no preset-name"},
        {"empty name", "preset-name=  \n", "no preset-name"},
        {"not a value", "preset-name=x\nTreble=loud\n", "line 2: cannot read \"loud\" as a value of \"Treble\""},
        {"not a number", "preset-name=x\nBass=nan\n", "line 2"},
        {"infinite", "preset-name=x\nBass=1e999\n", "line 2"},
        {"no choice", "preset-name=x\nChannel=third\n", "line 2"},
        {"no key", "preset-name=x\n\njust some words\n", "line 3: no '=' in \"just some words\""},
        {"binary", std::string("preset-name=x\nTreble=5\0\n", 24), "not a text file"},
        {"too long", "preset-name=x\n" + std::string(70000, '#'), "larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(readPreset(c.text, &why)) << c.label;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.label << ": " << why;
        // A reason with no newline can be shown as a single line of a message.
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.label;
    }
}

TEST(PresetFile, NamesAndCommentsStayOnOneLine) {
    // Newlines inside the name turn into spaces, and a trailing carriage return is dropped from
    // the category.
    Preset p = vexpreset::defaultPreset("Two\nlines", "Clean\r");
    p.comment = "a\nTreble=0";
    const auto back = readPreset(writePreset(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Two lines");
    EXPECT_EQ(back->category, "Clean");
    EXPECT_EQ(back->comment, "a Treble=0");
    // The comment's "Treble=0" stays inside the comment line, so Treble is not set and keeps its
    // default.
    EXPECT_EQ(back->values[P_TREBLE], PD[P_TREBLE].def);
}

TEST(PresetFile, NumbersUseTheDecimalPointInADecimalCommaLocale) {
    // LOCPATH lets newlocale look in the test's locale directory; it is unset right after so later
    // lookups use the system's. The second name is the spelling a system locale may use.
    setenv("LOCPATH", VEX_TEST_LOCPATH, 1);
    locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    unsetenv("LOCPATH");
    if (!comma) comma = newlocale(LC_ALL_MASK, "de_DE.utf8", locale_t(0));
    if (!comma) GTEST_SKIP() << "no decimal-comma locale on this machine";
    // uselocale changes only this thread's locale; it is restored before the assertions below, so
    // the test framework's own output and later tests run in the old locale.
    const locale_t old = uselocale(comma);
    Preset p = vexpreset::defaultPreset("Comma");
    p.values[P_TREBLE] = 7.25;
    const std::string text = writePreset(p);
    const auto back = readPreset(text);
    uselocale(old);
    freelocale(comma);
    // The number is written with a point, not the locale's comma, and reads back the same.
    EXPECT_NE(text.find("\nTreble=7.25\n"), std::string::npos) << text;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->values[P_TREBLE], 7.25);
}

TEST(FactoryBank, EveryFileReadsWithAUniqueNameKeyAndAKnownCategory) {
    const auto& bank = vexpreset::factoryBank();
    // The bank and the compiled resource list have the same length, and entry i is taken to come
    // from resource i.
    ASSERT_EQ(bank.size(), vexres::FACTORY_PRESETS_COUNT);
    EXPECT_GE(bank.size(), 16u);
    std::set<std::string> names, keys;
    for (unsigned long i = 0; i < vexres::FACTORY_PRESETS_COUNT; ++i) {
        const vexpreset::Entry& e = bank[i];
        // The text is built from the resource's pointer and size.
        const std::string text(reinterpret_cast<const char*>(vexres::FACTORY_PRESETS[i].bytes),
                               vexres::FACTORY_PRESETS[i].size);
        EXPECT_EQ(e.origin, vexpreset::Origin::Factory);
        EXPECT_TRUE(names.insert(e.preset.name).second) << e.preset.name;
        EXPECT_TRUE(keys.insert(e.location).second) << e.location;
        // Looking up an entry's location returns a pointer to that very entry in the bank.
        EXPECT_EQ(vexpreset::factoryPreset(e.location), &e);
        EXPECT_FALSE(e.preset.comment.empty()) << e.location;
        EXPECT_NE(std::find(std::begin(vexpreset::CATEGORIES), std::end(vexpreset::CATEGORIES), e.preset.category),
                  std::end(vexpreset::CATEGORIES))
            << e.location;
        // No factory file names a player setting, so loading one cannot carry it.
        for (int id : {P_INST_LEVEL, P_INPUT_REF, P_OVERSAMPLING, P_ECO})
            EXPECT_EQ(text.find(PD[id].name), std::string::npos) << e.location << " carries " << PD[id].name;
        // Written as the writer writes them: a file that reads back the same.
        EXPECT_EQ(writePreset(e.preset), text) << e.location;
    }
    // An unknown key gives nullptr rather than an entry.
    EXPECT_EQ(vexpreset::factoryPreset("no-such-preset"), nullptr);
}

TEST(FactoryBank, CoversTheAmpsRange) {
    // lround turns each stored value into its choice index for the set.
    std::set<std::pair<int, long>> seen;  // (parameter, choice index)
    for (const auto& e : vexpreset::factoryBank())
        for (int id : {P_INPUT_JACK, P_CHANNEL, P_BASS_MOD, P_SIGNAL_TAP, P_TAPER, P_DISTORTION, P_TUBE_V101, P_TUBE_V102,
                       P_TUBE_V103, P_SPEAKER, P_SOFT, P_LATE})
            seen.insert({id, std::lround(e.preset.values[id])});
    // Every entry of each switch must appear in at least one preset. The valves are checked below
    // across all three positions together, so a type may appear in any one of them.
    for (int id : {P_INPUT_JACK, P_CHANNEL, P_BASS_MOD, P_SIGNAL_TAP, P_TAPER, P_DISTORTION, P_SPEAKER, P_SOFT, P_LATE})
        for (long choice = 0; choice < PD[id].nChoices; ++choice)
            EXPECT_TRUE(seen.count({id, choice})) << PD[id].name << " never at " << PD[id].choices[choice];
    for (long valve = 0; valve < PD[P_TUBE_V101].nChoices; ++valve)
        EXPECT_TRUE(seen.count({P_TUBE_V101, valve}) || seen.count({P_TUBE_V102, valve}) || seen.count({P_TUBE_V103, valve}))
            << "valve type " << PD[P_TUBE_V101].choices[valve];
}

TEST(PlayerFolder, FollowsXdgDataHomeElseHome) {
    // An absolute XDG_DATA_HOME is used as the base of the folder.
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(vexpreset::playerFolder(), "/data/home/vex50/presets");
    // A relative XDG_DATA_HOME is ignored and the folder falls back to $HOME/.local/share, the
    // same as when the variable is unset.
    setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(vexpreset::playerFolder(), "/home/player/.local/share/vex50/presets");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(vexpreset::playerFolder(), "/home/player/.local/share/vex50/presets");
}

TEST(PlayerFolder, SavesListsAndReplacesWholeFilesOnly) {
    TempFolder temp;
    const std::string folder = (temp.path / "vex50" / "presets").string();
    EXPECT_TRUE(vexpreset::playerPresets(folder).empty());

    Preset p = unusualPreset();
    // The slash cannot stand in a file name; the save turns it into an underscore, as the path
    // check below shows.
    p.name = "My/odd tone";
    std::string path, why;
    ASSERT_TRUE(vexpreset::savePreset(folder, p, &path, &why)) << why;
    EXPECT_EQ(path, folder + "/My_odd tone.vexpreset");
    p.values[P_TREBLE] = 1.0;
    // Saving under the same name again replaces that file, so only one preset is listed.
    ASSERT_TRUE(vexpreset::savePreset(folder, p, &path, &why)) << why;
    // A file with no preset-name and a file with another extension must both be left out of the
    // list.
    std::ofstream(folder + "/broken.vexpreset") << "no name here\n";
    std::ofstream(folder + "/notes.txt") << "preset-name=not a preset file\n";

    const auto listed = vexpreset::playerPresets(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].origin, vexpreset::Origin::Player);
    EXPECT_EQ(listed[0].location, path);
    EXPECT_EQ(writePreset(listed[0].preset), writePreset(p));
    size_t files = 0;
    // A name starting with '.' counts as 100, so any hidden file left by a save pushes the count
    // off 3: the saved preset, broken.vexpreset and notes.txt.
    for (const auto& f : fs::directory_iterator(folder)) files += f.path().filename().string()[0] == '.' ? 100 : 1;
    EXPECT_EQ(files, 3u) << "a temporary file was left behind";

    const auto all = vexpreset::allPresets(folder);
    // The factory bank comes first, then the player's presets.
    ASSERT_EQ(all.size(), vexpreset::factoryBank().size() + 1);
    EXPECT_EQ(all.front().origin, vexpreset::Origin::Factory);
    EXPECT_EQ(all.back().location, path);

    // A name of only blanks is refused.
    EXPECT_FALSE(vexpreset::savePreset(folder, vexpreset::defaultPreset(" "), nullptr, &why));
    // A folder that cannot be created fails the save, and the reason names it.
    EXPECT_FALSE(vexpreset::savePreset("/proc/no-such-place", p, nullptr, &why));
    EXPECT_NE(why.find("/proc/no-such-place"), std::string::npos) << why;
}
