// The label wizard's model: update as pure state transitions, the text input
// and the list it is built from, the view, and the two background queries
// against the sandbox.
#include <gtest/gtest.h>

#include <functional>

#include "labels/label_formats.h"
#include "labels/wizard_model.h"
#include "support.h"

namespace orv {
namespace {

using namespace labels::wizard;

// The order matters to the tests: the list opens on its first row, so a plain Enter picks TRM-0101
// and one "down" before it picks KBL-0001. The labels compared further down carry TRM-0101's name
// and its unit, adet.
const std::vector<MaterialItem> kMaterials = {
    {"TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç", "adet"},
    {"KBL-0001", "Kablo FLRY-B 0,35 mm² Siyah", "m"},
};
// Also compared, order included, with what the sandbox's backend returns for TRM-0101, so a change
// here has to match the sandbox's data. The second entry is the one that atDetails and the label
// tests use.
const std::vector<SupplierItem> kTwoSuppliers = {
    {"Öz Metal Terminal", "OMT-TD28-SN", "TD-2.8-SN"},
    {"Yıldız Bağlantı Elemanları", "YBE-2801", "YB2801"},
};

KeyMsg key(const std::string& k) {
  return KeyMsg{k};
}

// Feeds each model into the next update and drops the returned command, so no query ever runs: a
// test that needs an answer has to pass the Loaded message itself. A command that matters is
// checked by calling update directly.
LabelModel apply(LabelModel m, std::initializer_list<Msg> msgs) {
  for (const auto& msg : msgs) m = update(std::move(m), msg).first;
  return m;
}

LabelModel typed(LabelModel m, const std::string& text) {
  // One key per character, as the terminal delivers them.
  for (size_t i = 0; i < text.size();) {
    // Counts the lead byte, then the loop below adds UTF-8 continuation bytes, those of the form
    // 10xxxxxx. For "Çe" the first round takes two bytes (C3 87) and the second takes one, so the
    // model never gets half a letter as a key.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    m = update(std::move(m), key(text.substr(i, n))).first;
    i += n;
  }
  return m;
}

// The states along the happy path.
LabelModel atSearch() {
  return apply(initialModel(), {WindowSizeMsg{100, 40}});
}
LabelModel atMaterials() {
  // The answer repeats the typed text as its query, which keeps it consistent with the search that
  // Enter has just started.
  return apply(typed(atSearch(), "t"), {key("enter"), MaterialsLoadedMsg{kMaterials, {}, "t"}});
}
LabelModel waitingForSuppliers() {
  // Enter does not change the step yet: the model stays on the material list with loading set
  // until a SuppliersLoadedMsg arrives.
  return apply(atMaterials(), {key("enter")});
}
LabelModel atSuppliers() {
  // The code has to be that of the selected material, since an answer for another one is ignored
  // and the model would stay on the material list.
  return apply(waitingForSuppliers(), {SuppliersLoadedMsg{kTwoSuppliers, {}, "TRM-0101"}});
}
LabelModel atDetails() {
  // One "down" before Enter selects kTwoSuppliers[1], so every state built on this one has Yıldız
  // Bağlantı Elemanları as its supplier.
  return apply(atSuppliers(), {key("down"), key("enter")});
}
LabelModel atPreview() {
  // Fills quantity, lot and box in that order. Tab moves between them, and the final Enter builds
  // the label only because the focus is on the last input; on an earlier one it would just move
  // on.
  LabelModel m = typed(atDetails(), "12");
  m = apply(std::move(m), {key("tab")});
  m = typed(std::move(m), "L7");
  m = apply(std::move(m), {key("tab")});
  m = typed(std::move(m), "3");
  return apply(std::move(m), {key("enter")});
}

// Returns all the inputs at once, so that one comparison proves both that the expected input
// changed and that the others did not.
std::vector<std::string> detailValues(const LabelModel& m) {
  std::vector<std::string> out;
  for (const auto& in : m.detailInputs) out.push_back(in.value());
  return out;
}

TEST(LabelWizardUpdate, TransitionsTable) {
  // One row is one transition: a starting state, a single message, and the step, command and model
  // expected after it.
  struct Case {
    std::string name;
    // A function rather than a finished model, so each state is built inside the loop, under the
    // row's trace, and expectations made while building it are reported with the row's name.
    std::function<LabelModel()> start;
    Msg msg;
    int step;
    // nullopt is an expectation too: it asserts that update returned no command, which is how the
    // row with Enter during a running search proves that no second query starts.
    std::optional<Cmd> cmd;
    std::function<void(const LabelModel&)> check;
  };
  const std::vector<Case> cases = {
      {"esc on the search step cancels", atSearch, key("esc"), kStepSearch, std::nullopt,
       [](const LabelModel& m) {
         // Cancelling leaves the step at kStepSearch, so finished has to take the flag into
         // account and not just kStepDone.
         EXPECT_TRUE(m.cancelled);
         EXPECT_TRUE(finished(m));
       }},
      {"ctrl+c on the search step cancels", atSearch, key("ctrl+c"), kStepSearch, std::nullopt,
       [](const LabelModel& m) { EXPECT_TRUE(m.cancelled); }},
      {"enter starts the search with the typed text", [] { return typed(atSearch(), "Çelik"); },
       key("enter"), kStepSearch, Cmd{Cmd::Kind::SearchMaterials, "Çelik"},
       [](const LabelModel& m) { EXPECT_TRUE(m.loading); }},
      {"enter with nothing typed does nothing", atSearch, key("enter"), kStepSearch, std::nullopt,
       [](const LabelModel& m) { EXPECT_FALSE(m.loading); }},
      {"enter while a search runs starts no second one",
       [] { return apply(typed(atSearch(), "x"), {key("enter")}); }, key("enter"), kStepSearch,
       std::nullopt, [](const LabelModel& m) { EXPECT_TRUE(m.loading); }},
      {"no matches stay on the search step with an error",
       [] { return apply(typed(atSearch(), "x"), {key("enter")}); },
       MaterialsLoadedMsg{{}, {}, "x"}, kStepSearch, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_FALSE(m.loading);
         // The answer carried neither items nor an error, so this text comes from the model
         // itself. A backend error, as in the next row, is kept word for word.
         EXPECT_EQ(m.err, "no materials found");
       }},
      {"a failed search keeps its error",
       [] { return apply(typed(atSearch(), "x"), {key("enter")}); },
       MaterialsLoadedMsg{{}, "backend down", "x"}, kStepSearch, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_FALSE(m.loading);
         EXPECT_EQ(m.err, "backend down");
       }},
      {"results open the material list",
       [] { return apply(typed(atSearch(), "x"), {key("enter")}); },
       MaterialsLoadedMsg{kMaterials, {}, "x"}, kStepMaterials, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(m.materials, kMaterials);
         ASSERT_EQ(m.materialList.items().size(), 2u);
         EXPECT_EQ(m.materialList.items()[0].title, "TRM-0101");
         EXPECT_EQ(m.materialList.items()[0].description, "Terminal Dişi 2,8 mm Kalaylı Pirinç");
         // Code and name joined by a space, so the list's filter can match on either.
         EXPECT_EQ(m.materialList.items()[0].filterValue,
                   "TRM-0101 Terminal Dişi 2,8 mm Kalaylı Pirinç");
         // rfind with position 0 finds a match only at the very start, so this is a test for a
         // prefix; the same form is used throughout these tests.
         EXPECT_EQ(plainText(m.materialList.view()).rfind("Select Material\n", 0), 0u);
       }},
      {"enter on a material asks for its suppliers", atMaterials, key("enter"), kStepMaterials,
       Cmd{Cmd::Kind::LoadSuppliers, "TRM-0101"},
       [](const LabelModel& m) {
         // The material is recorded when the question is asked, not when the answer comes, so a
         // later answer can be matched against it.
         EXPECT_EQ(m.selectedMat, kMaterials[0]);
         EXPECT_TRUE(m.loading);
       }},
      {"enter on the second material after moving down",
       [] { return apply(atMaterials(), {key("down")}); }, key("enter"), kStepMaterials,
       Cmd{Cmd::Kind::LoadSuppliers, "KBL-0001"},
       [](const LabelModel& m) { EXPECT_EQ(m.selectedMat, kMaterials[1]); }},
      {"q in the material list ends without output", atMaterials, key("q"), kStepMaterials,
       std::nullopt, [](const LabelModel& m) { EXPECT_TRUE(finished(m)); }},
      {"one supplier skips the list", waitingForSuppliers,
       SuppliersLoadedMsg{{kTwoSuppliers[0]}, {}, "TRM-0101"}, kStepDetails, std::nullopt,
       [](const LabelModel& m) {
         // With a single supplier there is nothing to choose: it is taken as if picked, and the
         // first input already has the focus, ready for typing.
         EXPECT_EQ(m.selectedSup, kTwoSuppliers[0]);
         EXPECT_EQ(m.detailFocus, 0u);
         EXPECT_TRUE(m.detailInputs[0].focused());
         EXPECT_FALSE(m.loading);
       }},
      {"two suppliers open the supplier list", waitingForSuppliers,
       SuppliersLoadedMsg{kTwoSuppliers, {}, "TRM-0101"}, kStepSuppliers, std::nullopt,
       [](const LabelModel& m) {
         ASSERT_EQ(m.supplierList.items().size(), 2u);
         EXPECT_EQ(m.supplierList.items()[1].title, "Yıldız Bağlantı Elemanları");
         EXPECT_EQ(m.supplierList.items()[1].description, "YBE-2801 / YB2801");
         // The filter text holds the name and the supplier code but not the part number, although
         // the description above shows both.
         EXPECT_EQ(m.supplierList.items()[1].filterValue, "Yıldız Bağlantı Elemanları YBE-2801");
       }},
      {"a failed supplier query goes on without a supplier", waitingForSuppliers,
       SuppliersLoadedMsg{{}, "timeout", "TRM-0101"}, kStepDetails, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(m.err, "timeout");
         // A failed query does not block the label: the supplier stays default-constructed, the
         // error is kept for display and the details step opens as usual.
         EXPECT_EQ(m.selectedSup, SupplierItem{});
         EXPECT_TRUE(m.detailInputs[0].focused());
       }},
      {"suppliers arriving after the user went back are dropped",
       [] { return apply(waitingForSuppliers(), {key("esc")}); },
       SuppliersLoadedMsg{kTwoSuppliers, {}, "TRM-0101"}, kStepSearch, std::nullopt,
       [](const LabelModel& m) {
         // The answer does name the material that was asked for, so its code alone would not rule
         // it out; going back is what makes it stale.
         EXPECT_FALSE(m.loading);
         EXPECT_TRUE(m.suppliers.empty());
       }},
      {"esc while the suppliers load stops waiting for them", waitingForSuppliers, key("esc"),
       kStepSearch, std::nullopt, [](const LabelModel& m) { EXPECT_FALSE(m.loading); }},
      {"suppliers of an earlier material are not taken for the current one's",
       [] {
         // TRM-0101 asked, left, KBL-0001 asked: the first answer arrives late.
         return apply(waitingForSuppliers(),
                      {key("esc"), key("enter"), MaterialsLoadedMsg{kMaterials, {}, "t"},
                       key("down"), key("enter")});
       },
       SuppliersLoadedMsg{kTwoSuppliers, {}, "TRM-0101"}, kStepMaterials, std::nullopt,
       [](const LabelModel& m) {
         // Dropping the late answer must not end the wait, or the answer for KBL-0001 would itself
         // look unexpected when it comes.
         EXPECT_TRUE(m.loading) << "still waiting for KBL-0001's";
         EXPECT_EQ(m.selectedMat, kMaterials[1]);
         EXPECT_TRUE(m.suppliers.empty());
       }},
      {"back from the details of a material with one supplier shows its own list",
       [] {
         // Two suppliers for TRM-0101 seen first, then KBL-0001 with one.
         LabelModel m =
             apply(atSuppliers(), {key("esc"), key("down"), key("enter"),
                                   SuppliersLoadedMsg{{kTwoSuppliers[1]}, {}, "KBL-0001"}});
         // Confirms the starting point: KBL-0001's only supplier skipped the list, so the Esc
         // under test really leaves the details step.
         EXPECT_EQ(m.step, kStepDetails);
         return m;
       },
       key("esc"), kStepSuppliers, std::nullopt,
       [](const LabelModel& m) {
         // The supplier list has to be refilled even when it is skipped. Otherwise this step would
         // show the two suppliers left over from TRM-0101.
         ASSERT_EQ(m.supplierList.items().size(), 1u);
         EXPECT_EQ(m.supplierList.items()[0].title, kTwoSuppliers[1].name);
         // Goes one key further on a copy, to show that the row on the screen and the supplier
         // taken by Enter are the same.
         const LabelModel picked = update(m, key("enter")).first;
         EXPECT_EQ(picked.selectedSup, kTwoSuppliers[1]);
       }},
      {"enter on a supplier picks it", [] { return apply(atSuppliers(), {key("down")}); },
       key("enter"), kStepDetails, std::nullopt,
       [](const LabelModel& m) { EXPECT_EQ(m.selectedSup, kTwoSuppliers[1]); }},
      {"esc on the details step goes back to the suppliers, details kept",
       [] { return typed(atDetails(), "40"); }, key("esc"), kStepSuppliers, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(detailValues(m), (std::vector<std::string>{"40", "", ""}));
       }},
      {"tab moves to the next input", atDetails, key("tab"), kStepDetails, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(m.detailFocus, 1u);
         // The focus is held twice, as the index detailFocus and as a flag in each input, and the
         // two have to change together: typing would otherwise reach the wrong input or more than
         // one.
         EXPECT_FALSE(m.detailInputs[0].focused());
         EXPECT_TRUE(m.detailInputs[1].focused());
       }},
      {"down from the last input wraps to the first",
       [] {
         return apply(atDetails(), {key("tab"), key("tab")});
       },
       key("down"), kStepDetails, std::nullopt,
       [](const LabelModel& m) { EXPECT_EQ(m.detailFocus, 0u); }},
      {"shift+tab from the first input wraps to the last", atDetails, key("shift+tab"),
       kStepDetails, std::nullopt,
       [](const LabelModel& m) {
         // There are three inputs, numbered 0 to 2, so one step back from 0 lands on 2, just as
         // one step on from 2 lands on 0.
         EXPECT_EQ(m.detailFocus, 2u);
         EXPECT_TRUE(m.detailInputs[2].focused());
       }},
      {"up moves back", [] { return apply(atDetails(), {key("tab")}); }, key("up"), kStepDetails,
       std::nullopt, [](const LabelModel& m) { EXPECT_EQ(m.detailFocus, 0u); }},
      {"enter on the first input moves on", atDetails, key("enter"), kStepDetails, std::nullopt,
       [](const LabelModel& m) { EXPECT_EQ(m.detailFocus, 1u); }},
      {"typing goes to the focused input only", [] { return apply(atDetails(), {key("tab")}); },
       key("ş"), kStepDetails, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(detailValues(m), (std::vector<std::string>{"", "ş", ""}));
       }},
      {"enter on the last input builds the label",
       [] {
         // Tab leaves the quantity empty on purpose, to show that the label can be built without
         // it.
         LabelModel m = apply(atDetails(), {key("tab")});
         m = typed(std::move(m), "L7");
         m = apply(std::move(m), {key("tab")});
         return typed(std::move(m), "3");
       },
       key("enter"), kStepPreview, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(m.labelOutput,
                   labels::generateCPCL("TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç",
                                        "Yıldız Bağlantı Elemanları", "", "adet", "L7", "3"));
         EXPECT_EQ(m.labelOutput.find("Qty:"), std::string::npos);
         // Lot and box keep their heights of 220 and 260 although the quantity line above them is
         // left out: an empty field leaves a gap instead of moving the others up.
         EXPECT_NE(m.labelOutput.find("TEXT 4 0 20 220 Lot: L7\r\n"), std::string::npos);
         EXPECT_NE(m.labelOutput.find("TEXT 4 0 20 260 Box: 3\r\n"), std::string::npos);
       }},
      {"s on the preview saves and ends", atPreview, key("s"), kStepDone, std::nullopt,
       [](const LabelModel& m) {
         // Saving is only a flag in the model. The label text stays in labelOutput, and update
         // itself writes no file.
         EXPECT_TRUE(m.saveToFile);
         EXPECT_TRUE(finished(m));
         EXPECT_FALSE(m.labelOutput.empty());
       }},
      {"p on the preview ends without saving", atPreview, key("p"), kStepDone, std::nullopt,
       [](const LabelModel& m) { EXPECT_FALSE(m.saveToFile); }},
      {"enter on the preview ends", atPreview, key("enter"), kStepDone, std::nullopt,
       [](const LabelModel& m) { EXPECT_FALSE(m.saveToFile); }},
      {"other keys on the preview do nothing", atPreview, key("x"), kStepPreview, std::nullopt,
       [](const LabelModel& m) { EXPECT_FALSE(finished(m)); }},
      {"esc on the preview goes back to the details", atPreview, key("esc"), kStepDetails,
       std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(detailValues(m), (std::vector<std::string>{"12", "L7", "3"}));
       }},
      {"a window size is stored and the lists follow it", atMaterials, WindowSizeMsg{70, 20},
       kStepMaterials, std::nullopt,
       [](const LabelModel& m) {
         EXPECT_EQ(m.width, 70);
         EXPECT_EQ(m.height, 20);
         // A height of 20 leaves the list 16 lines; taking off 3 lines of chrome gives 13, and at
         // 3 lines per item 4 whole items fit.
         EXPECT_EQ(m.materialList.perPage(), static_cast<size_t>((20 - 4 - 3) / 3));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [m, cmd] = update(c.start(), c.msg);
    EXPECT_EQ(m.step, c.step);
    // Compares the kind and the argument of the command together, so a search for the wrong text
    // fails as surely as a missing one.
    EXPECT_EQ(cmd, c.cmd);
    c.check(m);
  }
}

TEST(LabelWizardUpdate, FullLabelOfTheHappyPath) {
  const LabelModel m = atPreview();
  // Written out in full instead of calling generateCPCL, so that a change in the generator shows
  // up here; the table's label row compares with the generator and would follow such a change.
  EXPECT_EQ(m.labelOutput,
            "! 0 200 200 610 1\r\nPAGE-WIDTH 780\r\nCENTER\r\nTEXT 7 0 0 20 TRM-0101\r\n"
            "TEXT 4 0 0 70 Terminal Dişi 2,8 mm Kalaylı Pirinç\r\n"
            "TEXT 4 0 0 120 Supplier: Yıldız Bağlantı Elemanları\r\nLEFT\r\n"
            "TEXT 4 0 20 180 Qty: 12 adet\r\nTEXT 4 0 20 220 Lot: L7\r\nTEXT 4 0 20 260 Box: 3\r\n"
            "CENTER\r\nBARCODE QR 0 320 M 2 U 6\r\nMA,TRM-0101\r\nENDQR\r\nPRINT\r\n");
}

TEST(LabelWizardTextInput, MovesAndDeletesByCharacter) {
  TextInput in("Lot Number", 30, 30);
  in.update(key("a"));
  EXPECT_EQ(in.value(), "") << "no typing without the focus";
  in.focus();
  for (const char* ch : {"Ç", "İ", "ş", "a"}) in.update(key(ch));
  EXPECT_EQ(in.value(), "Çİşa");
  // The cursor counts characters, not bytes: Ç, İ and ş take two bytes each, so the value is 7
  // bytes long while the cursor stands at 4.
  EXPECT_EQ(in.cursor(), 4u);
  EXPECT_EQ(displayWidth(in.value()), 4u);
  // Moves the cursor from 4 to 3, between ş and a. Backspace then removes the character before it
  // and leaves the cursor at 2.
  in.update(key("left"));
  in.update(key("backspace"));
  EXPECT_EQ(in.value(), "Çİa") << "backspace removes the whole ş";
  EXPECT_EQ(in.cursor(), 2u);
  in.update(key("home"));
  // Delete removes the character under the cursor, here the Ç at position 0, and the cursor stays
  // where it is.
  in.update(key("delete"));
  EXPECT_EQ(in.value(), "İa");
  // Moves to position 1, so ğ goes in between İ and a, and the cursor ends behind it at 2.
  in.update(key("right"));
  in.update(key("ğ"));
  EXPECT_EQ(in.value(), "İğa");
  EXPECT_EQ(in.cursor(), 2u);
  // The cursor cell is the character it stands on.
  const auto spans = in.view();
  // The view is split into the text before the cursor, the cursor cell and the rest. The rest
  // keeps its span even though nothing follows the a.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].text, "İğ");
  EXPECT_EQ(spans[1].text, "a");
  EXPECT_TRUE(spans[1].style.reverse);
  // Named keys type nothing.
  for (const char* k : {"tab", "esc", "enter", "up", "\x01"}) in.update(key(k));
  EXPECT_EQ(in.value(), "İğa");
}

TEST(LabelWizardTextInput, CharacterLimitCountsCharacters) {
  TextInput in("Quantity", 3, 3);
  in.focus();
  for (const char* ch : {"ö", "ü", "ı", "x"}) in.update(key(ch));
  // The limit of 3 is reached after six bytes. The x is refused and the text already there stays
  // as it is.
  EXPECT_EQ(in.value(), "öüı");
  in.blur();
  EXPECT_EQ(in.view()[0].text, "öüı");
  TextInput empty("Quantity", 30, 30);
  EXPECT_EQ(empty.view()[0].text, "Quantity");
  EXPECT_EQ(empty.view()[0].style.fg, 241);
}

// Odd numbers get KBL and even ones TRM. Codes count from 1 but list indices from 0, so TRM-2,
// TRM-4 and TRM-6 stand at 1, 3 and 5.
std::vector<ListItem> numbered(int n) {
  std::vector<ListItem> items;
  for (int i = 1; i <= n; ++i) {
    std::string code = (i % 2 ? "KBL-" : "TRM-") + std::to_string(i);
    items.push_back({code, "item " + std::to_string(i), code + " item"});
  }
  return items;
}

TEST(LabelWizardList, FilterSelectsAmongMatches) {
  SelectList list("Select Material", numbered(6), 80, 30);
  list.update(key("/"));
  EXPECT_EQ(list.filterState(), SelectList::FilterState::Filtering);
  for (const char* ch : {"t", "r", "m"}) list.update(key(ch));
  // These are indices into the full list, not positions among the matches, and selected() uses the
  // same numbering. The typed letters are lower case and the codes upper case, so case is ignored.
  EXPECT_EQ(list.visible(), (std::vector<size_t>{1, 3, 5}));
  EXPECT_EQ(list.selected(), 1u);
  list.update(key("down"));
  EXPECT_EQ(list.selected(), 3u);
  // The return value of update tells whether the list asks to quit. While the filter is being
  // typed q is ordinary text, so it has to be false here; the last line of the test shows it true
  // again.
  EXPECT_FALSE(list.update(key("q"))) << "q is typed into the filter";
  EXPECT_EQ(list.filterText(), "trmq");
  EXPECT_EQ(list.selected(), std::nullopt) << "nothing matches";
  EXPECT_NE(plainText(list.view()).find("Nothing matched."), std::string::npos);
  list.update(key("backspace"));
  list.update(key("tab"));
  EXPECT_EQ(list.filterState(), SelectList::FilterState::Applied);
  list.update(key("j"));
  // Among the matches 1, 3 and 5, one step down ends at 3, so the cursor was back on the first
  // match after the filter had matched nothing.
  EXPECT_EQ(list.selected(), 3u) << "j moves once the filter is applied";
  EXPECT_TRUE(list.update(key("q")));
}

TEST(LabelWizardList, PagesAndCursorKeys) {
  // 3 lines of chrome and 3 per item: 3 items a page.
  SelectList list("Select Material", numbered(8), 80, 12);
  EXPECT_EQ(list.perPage(), 3u);
  // Eight items at three a page make pages of 3, 3 and 2.
  EXPECT_EQ(list.pageCount(), 3u);
  // The steps build on each other, each starting where the last one ended. Changing page lands on
  // the first item of the new page: right goes from 1 to 3, and left goes from 7 to 3, not to 4.
  // At the end of the list, right and down change nothing.
  struct Step {
    const char* key;
    size_t selected, page;
  } steps[] = {{"down", 1, 0}, {"right", 3, 1}, {"pgdown", 6, 2}, {"right", 6, 2}, {"down", 7, 2},
               {"down", 7, 2}, {"left", 3, 1},  {"home", 0, 0},   {"end", 7, 2},   {"k", 6, 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    list.update(key(s.key));
    EXPECT_EQ(list.selected(), s.selected);
    EXPECT_EQ(list.page(), s.page);
  }
  const std::string shown = plainText(list.view());
  // The bar marks the selected row: index 6 is KBL-7, the first item of the last page.
  EXPECT_NE(shown.find("│ KBL-7"), std::string::npos) << shown;
  EXPECT_NE(shown.find("3/3"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("KBL-1"), std::string::npos) << "other pages are not shown";
  EXPECT_LE(list.view().size(), 12u);
}

TEST(LabelWizardView, StepsAndTheTooSmallWindow) {
  LabelModel m = apply(typed(atSearch(), "x"), {key("enter"), MaterialsLoadedMsg{{}, {}, "x"}});
  auto lines = view(m);
  // The space after the x is the cursor cell, which stands past the end of the text.
  EXPECT_EQ(plainText(lines),
            "Label Printing Wizard\n\nStep 1: Search for a material\n\n> x \n\nno materials "
            "found\n\nEnter to search • Esc to quit");
  EXPECT_EQ(lines[0].spans[0].style.fg, 63);
  EXPECT_TRUE(lines[0].spans[0].style.bold);
  EXPECT_EQ(lines[6].spans[0].style.fg, 196);

  LabelModel p = atPreview();
  const std::string preview = plainText(view(p));
  EXPECT_EQ(preview.rfind("Label Preview\n\n╭──", 0), 0u) << preview;
  EXPECT_NE(preview.find("│ TEXT 7 0 0 20 TRM-0101 "), std::string::npos) << preview;
  EXPECT_NE(preview.find("╰──"), std::string::npos);
  EXPECT_NE(preview.find("Enter/P to print • S to save to file • Esc to go back"),
            std::string::npos);

  // Too small, then normal again once the window grows. The message is
  // wrapped to the window it is shown in.
  p = apply(std::move(p), {WindowSizeMsg{40, 10}});
  const auto small = view(p);
  std::string joined;
  for (const auto& l : small) {
    EXPECT_LE(displayWidth(l), 40u) << plainText({l});
    // Joins the wrapped lines with spaces again, so the check of the text does not depend on where
    // the message was broken.
    joined += (joined.empty() ? "" : " ") + plainText({l});
  }
  EXPECT_EQ(joined.rfind("Window too small (40x10): please make it at least ", 0), 0u) << joined;
  p = apply(std::move(p), {WindowSizeMsg{100, 40}});
  // The small window changes only what is drawn: step, label and inputs are kept, so the same
  // preview comes back.
  EXPECT_EQ(plainText(view(p)), preview);

  LabelModel d = typed(atDetails(), "5");
  // The empty inputs without focus show their names as placeholders, indented by two spaces where
  // the focused one has its "> " mark.
  EXPECT_EQ(plainText(view(d)),
            "Label Details\n\nMaterial: TRM-0101 - Terminal Dişi 2,8 mm Kalaylı Pirinç\nSupplier: "
            "Yıldız Bağlantı Elemanları\n\n> 5 \n  Lot Number\n  Box Number\n\nTab/↓ next field "
            "• Enter to preview • Esc to go back");
}

// Data (the label, names) is cut at the window's edge and gives way at the
// bottom; wide characters count two columns.
TEST(LabelWizardView, DataIsCutToTheWindowNotRefused) {
  const std::string wide = "东莞精密连接器有限公司";
  // Eleven characters of two columns each. Padding the box by characters or bytes would put its
  // right border out of line.
  EXPECT_EQ(displayWidth(wide), 22u);
  EXPECT_EQ(displayWidth("Dişi"), 4u);

  struct Case {
    std::string supplier;
    int width, height;
  };
  // The second and third names, 120 and 88 columns, are wider than their 80-column windows. The
  // last case keeps the name short and makes the window small.
  for (const Case& c : std::vector<Case>{{wide, 100, 40},
                                         {std::string(120, 'S'), 80, 24},
                                         {wide + wide + wide + wide, 80, 24},
                                         {wide, 60, 14}}) {
    SCOPED_TRACE(c.supplier + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    LabelModel m = apply(waitingForSuppliers(),
                         {WindowSizeMsg{c.width, c.height},
                          SuppliersLoadedMsg{{{c.supplier, "S", "P"}}, {}, "TRM-0101"}});
    // The first two Enters only move past the empty quantity and lot; the third, on the box
    // number, builds the label.
    m = apply(std::move(m), {key("enter"), key("enter"), key("enter")});
    ASSERT_EQ(m.step, kStepPreview);
    const auto lines = view(m);
    const std::string text = plainText(lines);
    EXPECT_EQ(text.find("Window too small"), std::string::npos) << text;
    // When the height runs out, label lines have to give way, because the title and the key help
    // checked below must both stay visible.
    EXPECT_LE(lines.size(), static_cast<size_t>(c.height)) << text;
    EXPECT_EQ(text.rfind("Label Preview", 0), 0u) << text;
    EXPECT_NE(text.find("Enter/P to print"), std::string::npos) << text;
    size_t box = 0;
    for (const auto& l : lines) {
      const std::string row = plainText({l});
      if (row.rfind("│", 0) != 0 && row.rfind("╭", 0) != 0) continue;
      // The first box row sets the width that the later ones are compared with.
      if (box == 0) box = displayWidth(l);
      // Box lines as wide as each other; the drawing cuts them at the edge.
      EXPECT_EQ(displayWidth(l), box) << row;
    }
  }

  // Control characters in names are shown as escapes.
  LabelModel m = apply(waitingForSuppliers(), {SuppliersLoadedMsg{{{"A\x1b]2;x\x07"
                                                                    "B",
                                                                    "S", "P"}},
                                                                  {},
                                                                  "TRM-0101"}});
  // Escape is shown as \e and the bell character as \x07. The name is written as two literals
  // because B is a hex digit and would otherwise be read as part of the \x07 escape.
  EXPECT_NE(plainText(view(m)).find("Supplier: A\\e]2;x\\x07B"), std::string::npos)
      << plainText(view(m));
}

class LabelWizardQueries : public ::testing::Test, public test::SandboxClient {
 protected:
  void SetUp() override {
    // The sandbox has to be running before the client is connected to it.
    box.start();
    connect(box);
  }
  sandbox::Sandbox box;
};

TEST_F(LabelWizardQueries, SearchAndSuppliersThroughTheBackend) {
  MaterialsLoadedMsg found = searchMaterials(*client, "TRM-010");
  ASSERT_EQ(found.err, std::nullopt);
  ASSERT_EQ(found.items.size(), 2u);
  EXPECT_EQ(found.items[0],
            (MaterialItem{"TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç", "adet"}));

  SuppliersLoadedMsg two = loadSuppliers(*client, "TRM-0101");
  ASSERT_EQ(two.err, std::nullopt);
  // The comparison includes the order, which decides what the highlighted row of the supplier list
  // is.
  EXPECT_EQ(two.items, kTwoSuppliers);

  // No supplier records: the placeholder, chosen by itself, on the label.
  SuppliersLoadedMsg none = loadSuppliers(*client, "KON-0202");
  ASSERT_EQ(none.err, std::nullopt);
  // A material without suppliers is not an error: one placeholder entry comes back, so the rule
  // for a single supplier applies and the wizard goes straight to the details.
  EXPECT_EQ(none.items, (std::vector<SupplierItem>{{"(no supplier)", "-", "-"}}));
  // The answer names its material: the wizard waits for KON-0202's.
  LabelModel m =
      apply(typed(atSearch(), "k"),
            {key("enter"), MaterialsLoadedMsg{{{"KON-0202", "Konnektör", "adet"}}, {}, "k"},
             key("enter"), Msg{none}});
  EXPECT_EQ(m.step, kStepDetails);
  m = apply(std::move(m), {key("enter"), key("enter"), key("enter")});
  EXPECT_NE(m.labelOutput.find("TEXT 4 0 0 120 Supplier: (no supplier)\r\n"), std::string::npos)
      << m.labelOutput;

  // The request as the backend saw it.
  auto journal = box.journal(sandbox::Service::WebApp);
  ASSERT_FALSE(journal.empty());
  // The last request in the journal is the one for KON-0202, since the wizard steps in between
  // only updated a model and sent nothing.
  auto body = nlohmann::json::parse(journal.back().body);
  EXPECT_EQ(body["fn"], "dashboard:getSupplierCodesByMaterialCodes");
  EXPECT_EQ(body["args"], (nlohmann::json{{"materialCodes", {"KON-0202"}}}));

  // Both services are made to answer 500, so a query fails whichever of the two it goes to. The
  // failure has to come back in err, where the model can show it; an exception would end the test.
  box.set_fault(sandbox::Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 500, "{}"});
  box.set_fault(sandbox::Service::Deployment, "/api", {sandbox::Fault::Kind::Status, 500, "{}"});
  EXPECT_NE(searchMaterials(*client, "x").err, std::nullopt);
  EXPECT_NE(loadSuppliers(*client, "TRM-0101").err, std::nullopt);
}

}  // namespace
}  // namespace orv
