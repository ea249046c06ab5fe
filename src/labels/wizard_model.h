// The label wizard as data: its state, the messages that change it, one pure
// update function and a view that turns the state into styled lines. The
// terminal runner (wizard_terminal.h) feeds keys, window sizes and the results
// of background queries in, and draws what view() gives back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orv {
class Client;
}

namespace orv::labels::wizard {

// ---- styled text ----

struct Style {
  int fg = -1;  // a colour of the 256-colour palette; -1 for the terminal's own
  bool bold = false;
  bool reverse = false;
};

struct Span {
  std::string text;  // UTF-8
  Style style;
};

struct Line {
  std::vector<Span> spans;
  // Data (texts from the backend of any length, the label): cut at the
  // window's edge when too wide, and left out from the bottom when the
  // window is too low, rather than asking for a larger window.
  bool clip = false;
};

inline const Style kTitleStyle{63, true};
inline const Style kHelpStyle{241};
inline const Style kErrorStyle{196};
inline const Style kSelectedStyle{170};
inline const Style kCursorStyle{-1, false, true};

// Terminal columns a text takes: two for wide East Asian characters and
// emoji, none for combining marks.
size_t displayWidth(const std::string& text);
size_t displayWidth(const Line& line);

// ---- messages ----

// A key press by name: "esc", "ctrl+c", "tab", "shift+tab", "up", "down",
// "left", "right", "home", "end", "pgup", "pgdown", "enter", "backspace",
// "delete"; any other key is the UTF-8 text of the one character it typed.
struct KeyMsg {
  std::string key;
};

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// A spinner step while a query runs.
struct TickMsg {};

struct MaterialItem {
  std::string code, name, unit;
  bool operator==(const MaterialItem&) const = default;
};

struct SupplierItem {
  std::string name, code, mfrPN;
  bool operator==(const SupplierItem&) const = default;
};

// Each answer names what it answers, so that an answer that arrives after
// the user moved on to another search or material is never taken for theirs.
struct MaterialsLoadedMsg {
  std::vector<MaterialItem> items;
  std::optional<std::string> err;
  std::string query;
};

struct SuppliersLoadedMsg {
  std::vector<SupplierItem> items;
  std::optional<std::string> err;
  std::string materialCode;
};

using Msg = std::variant<KeyMsg, WindowSizeMsg, TickMsg, MaterialsLoadedMsg, SuppliersLoadedMsg>;

// A background query the update function asks for. The runner runs it off
// the drawing thread with runCmd and feeds the message it returns back in.
struct Cmd {
  enum class Kind { SearchMaterials, LoadSuppliers };
  Kind kind;
  std::string arg;  // the search text, or the chosen material's code
  bool operator==(const Cmd&) const = default;
};

// The two queries as plain functions returning their message.
MaterialsLoadedMsg searchMaterials(const Client& client, const std::string& query);
SuppliersLoadedMsg loadSuppliers(const Client& client, const std::string& materialCode);
Msg runCmd(const Client& client, const Cmd& cmd);

// ---- components ----

// A single-line text input. The value is kept as code points, so the cursor
// moves and backspace deletes by character, never inside a UTF-8 sequence;
// its width is in terminal columns.
class TextInput {
 public:
  TextInput(std::string placeholder, size_t charLimit, size_t width)
      : m_placeholder(std::move(placeholder)), m_limit(charLimit), m_width(width) {}

  std::string value() const;
  void setValue(const std::string& text);
  size_t cursor() const { return m_cursor; }  // in characters
  bool focused() const { return m_focused; }
  const std::string& placeholder() const { return m_placeholder; }
  void focus() { m_focused = true; }
  void blur() { m_focused = false; }

  // Typing, cursor keys, backspace and delete; only while focused.
  void update(const KeyMsg& key);
  // The input as spans: the placeholder when empty, the visible window of
  // the value otherwise, with the cursor cell reversed while focused.
  std::vector<Span> view() const;

 private:
  std::vector<std::string> m_chars;  // one UTF-8 sequence per character
  std::string m_placeholder;
  size_t m_limit;
  size_t m_width;
  size_t m_cursor = 0;
  size_t m_offset = 0;  // first character shown when the value is wider than m_width
  void scroll();        // keeps the cursor inside the shown columns
  bool m_focused = false;
};

struct ListItem {
  std::string title, description, filterValue;
};

// A list to pick one item from, a page at a time, with "/" to filter.
class SelectList {
 public:
  enum class FilterState { Unfiltered, Filtering, Applied };

  SelectList() = default;
  SelectList(std::string title, std::vector<ListItem> items, int width, int height);

  void setSize(int width, int height);
  // Cursor and page keys, "/" and typing into the filter. True when the key
  // is the list's quit key ("q" outside filtering).
  bool update(const KeyMsg& key);

  // Indices into items() of the entries shown (all of them, or those the
  // filter matches), and the one under the cursor.
  std::vector<size_t> visible() const;
  std::optional<size_t> selected() const;
  const std::vector<ListItem>& items() const { return m_items; }
  FilterState filterState() const { return m_state; }
  std::string filterText() const { return m_filter.value(); }
  size_t page() const;
  size_t pageCount() const;
  size_t perPage() const;

  std::vector<Line> view() const;

 private:
  void clampCursor();

  std::string m_title;
  std::vector<ListItem> m_items;
  int m_width = 0;
  int m_height = 0;
  size_t m_cursor = 0;  // position among visible()
  FilterState m_state = FilterState::Unfiltered;
  TextInput m_filter{"", 50, 40};
};

// ---- the wizard ----

enum LabelStep {
  kStepSearch = 0,
  kStepMaterials,
  kStepSuppliers,
  kStepDetails,
  kStepPreview,
  kStepDone
};

struct LabelModel {
  int step = kStepSearch;
  TextInput searchInput{"Search material by code or name...", 50, 50};
  SelectList materialList;
  SelectList supplierList;
  std::vector<TextInput> detailInputs{
      {"Quantity", 30, 30}, {"Lot Number", 30, 30}, {"Box Number", 30, 30}};
  size_t detailFocus = 0;
  std::vector<MaterialItem> materials;
  std::vector<SupplierItem> suppliers;
  MaterialItem selectedMat;
  SupplierItem selectedSup;
  std::string labelOutput;
  std::string query;  // the search whose answer is awaited
  bool cancelled = false;
  bool quit = false;        // left from a list with "q": no output
  bool saveToFile = false;  // "s" on the preview: label.cpcl is written at the end
  bool loading = false;
  std::optional<std::string> err;
  int width = 0, height = 0;
  size_t spinnerFrame = 0;
};

// The model the wizard starts from: step 0, the search input focused.
LabelModel initialModel();

// True once the wizard has ended (done, cancelled or left from a list).
bool finished(const LabelModel& m);

using Update = std::pair<LabelModel, std::optional<Cmd>>;

Update update(LabelModel m, const Msg& msg);
Update updateSearch(LabelModel m, const Msg& msg);
Update updateMaterialList(LabelModel m, const Msg& msg);
Update updateSupplierList(LabelModel m, const Msg& msg);
Update updateDetails(LabelModel m, const Msg& msg);
Update updatePreview(LabelModel m, const Msg& msg);

// The screen for the model. When the window is known, data lines may be
// wider than it (they are cut at its edge when drawn) and give way from the
// bottom up to fit its height; only when the fixed parts (titles, inputs,
// help lines) do not fit, a message asking for a larger window instead,
// itself wrapped to the window.
std::vector<Line> view(const LabelModel& m);

// The same screen as plain text, lines joined by "\n" (for tests and logs).
std::string plainText(const std::vector<Line>& lines);

}  // namespace orv::labels::wizard
