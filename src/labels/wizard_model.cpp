/*
 * Implements the wizard as a loop of values: update takes a model and a message and returns the
 * next model, perhaps with a query to run, and view draws whatever model results. Window sizes,
 * spinner ticks, Esc and outdated answers are dealt with in update itself; the remaining messages
 * go to the function of the current step. A returned Cmd is meant for runCmd, whose message must
 * come back through update. The loading flag, together with the query text or the selected
 * material's code, decides whether that answer is still wanted. TextInput and SelectList hold the
 * editing and paging state the steps share.
 */
#include "labels/wizard_model.h"

#include <algorithm>
#include <cstdio>

#include "core/client.h"
#include "core/json_encode.h"
#include "core/output.h"
#include "labels/label_formats.h"
#include "util/strings.h"
#include "util/utf8.h"
#include "util/visible.h"

namespace orv::labels::wizard {
namespace {

// The text split into characters: one UTF-8 sequence each. A byte that does
// not start a valid sequence counts as a character of its own.
std::vector<std::string> splitChars(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xC3 shifted right by 5 is 0x6, so "é" takes two
    // bytes. A sequence cut off by the end of the text, or with a wrong continuation byte, falls
    // back to one byte, so joining the pieces always restores the input.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) n = 1;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// A key that types a character: exactly one character, not a control byte.
bool isRune(const std::string& key) {
  // Named keys such as "pgup" are several characters long and fail the count below, so an input
  // never types their names.
  if (key.empty() || static_cast<unsigned char>(key[0]) < 0x20 || key[0] == 0x7f) return false;
  return splitChars(key).size() == 1;
}

// False for any message that is not a key, so the step functions can test every message without
// looking at its type first.
bool isKey(const Msg& msg, std::initializer_list<const char*> names) {
  const auto* k = std::get_if<KeyMsg>(&msg);
  if (!k) return false;
  for (const char* n : names)
    if (k->key == n) return true;
  return false;
}

// The first `width` columns of a text.
std::string clipText(const std::string& text, size_t width) {
  // cut_columns yields a byte count, which is what substr needs; passing the column width directly
  // could split a multi-byte character.
  return text.substr(0, utf8::cut_columns(text, width));
}

Line plain(std::string text, Style style = {}) {
  return Line{{Span{std::move(text), style}}};
}

const char* const kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr size_t kSpinnerFrames = sizeof kSpinner / sizeof kSpinner[0];

// Lines of a list: title line, status line, three lines per item, page line.
constexpr int kListChrome = 3;
constexpr int kLinesPerItem = 3;

}  // namespace

size_t displayWidth(const std::string& text) {
  return utf8::width(text);
}

size_t displayWidth(const Line& line) {
  size_t w = 0;
  for (const auto& s : line.spans) w += displayWidth(s.text);
  return w;
}

std::string plainText(const std::vector<Line>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    for (const auto& s : lines[i].spans) out += s.text;
  }
  return out;
}

// ---- background queries ----

MaterialsLoadedMsg searchMaterials(const Client& client, const std::string& query) {
  auto answer = client.AuthQuery("dashboard:searchMaterials", json::Value{{"query", query}});
  // Failures carry the query too. update compares it with the awaited one, and an error without it
  // would be dropped, leaving the model loading.
  if (!answer) return {{}, answer.error().message, query};
  std::optional<json::Value> v = json::decode(answer.value());
  if (!v || !v->is_array()) return {{}, "unexpected answer to the material search", query};
  MaterialsLoadedMsg msg;
  msg.query = query;
  for (const auto& row : *v)
    msg.items.push_back({Str(row, "code"), Str(row, "name"), Str(row, "unit")});
  return msg;
}

// Asks for a list of one code and reads the answer as an object keyed by material code. A missing
// key is not an error: it ends in the placeholder entry below.
SuppliersLoadedMsg loadSuppliers(const Client& client, const std::string& materialCode) {
  auto answer =
      client.AuthQuery("dashboard:getSupplierCodesByMaterialCodes",
                       json::Value{{"materialCodes", json::Value::array({materialCode})}});
  if (!answer) return {{}, answer.error().message, materialCode};
  std::optional<json::Value> v = json::decode(answer.value());
  if (!v || !v->is_object()) return {{}, "unexpected answer to the supplier query", materialCode};
  SuppliersLoadedMsg msg;
  msg.materialCode = materialCode;
  auto entry = v->find(materialCode);
  if (entry != v->end() && entry->is_array()) {
    for (const auto& row : *entry) {
      if (!row.is_object()) continue;
      msg.items.push_back(
          {Str(row, "supplierName"), Str(row, "supplierCode"), Str(row, "manufacturerPartNumber")});
    }
  }
  // A lone entry makes updateMaterialList select it and go straight to the details, so a material
  // without suppliers does not stop at an empty list.
  if (msg.items.empty()) msg.items.push_back({"(no supplier)", "-", "-"});
  return msg;
}

Msg runCmd(const Client& client, const Cmd& cmd) {
  switch (cmd.kind) {
    case Cmd::Kind::SearchMaterials:
      return searchMaterials(client, cmd.arg);
    case Cmd::Kind::LoadSuppliers:
      return loadSuppliers(client, cmd.arg);
  }
  // Reached only if kind holds neither enumerator; a tick is the message that changes least in the
  // model.
  return TickMsg{};
}

// ---- text input ----

std::string TextInput::value() const {
  std::string out;
  for (const auto& c : m_chars) out += c;
  return out;
}

// Text beyond the limit is cut by characters, not bytes. The cursor lands at the end, and scroll
// then moves the window forward from offset 0 until the end is in view.
void TextInput::setValue(const std::string& text) {
  m_chars = splitChars(text);
  if (m_chars.size() > m_limit) m_chars.resize(m_limit);
  m_cursor = m_chars.size();
  m_offset = 0;
  scroll();
}

void TextInput::scroll() {
  auto columns = [&](size_t from, size_t to) {
    size_t w = 0;
    for (size_t i = from; i < to; ++i) w += displayWidth(m_chars[i]);
    return w;
  };
  // At the end of the value the cursor may stand one cell past the width, so
  // that a full input shows all of its text.
  if (m_cursor < m_offset) m_offset = m_cursor;
  // Inside the value the character under the cursor must fit as well, hence the extra one. With
  // width 40 and 45 one-column characters, the cursor at 45 or at 44 both give end 45, so the
  // offset advances to 5, where 40 columns remain.
  const size_t end = m_cursor == m_chars.size() ? m_cursor : m_cursor + 1;
  while (m_offset < m_cursor && columns(m_offset, end) > m_width) ++m_offset;
  // After deletions the whole value may fit again; without this reset its beginning would stay
  // hidden behind the old offset.
  if (columns(0, m_chars.size()) <= m_width) m_offset = 0;
}

void TextInput::update(const KeyMsg& key) {
  // Keys are ignored without focus, so callers must call focus() before sending any, as SelectList
  // does when it opens its filter.
  if (!m_focused) return;
  const std::string& k = key.key;
  if (k == "backspace") {
    // The cursor steps back first, so the character erased is the one before it and the cursor
    // ends up in the gap.
    if (m_cursor > 0) m_chars.erase(m_chars.begin() + static_cast<long>(--m_cursor));
  } else if (k == "delete") {
    if (m_cursor < m_chars.size()) m_chars.erase(m_chars.begin() + static_cast<long>(m_cursor));
  } else if (k == "left") {
    if (m_cursor > 0) --m_cursor;
  } else if (k == "right") {
    if (m_cursor < m_chars.size()) ++m_cursor;
  } else if (k == "home") {
    m_cursor = 0;
  } else if (k == "end") {
    m_cursor = m_chars.size();
  } else if (isRune(k)) {
    // Inserts at the cursor and moves past the new character. Once the limit is reached, further
    // characters are dropped rather than pushing others out.
    if (m_chars.size() < m_limit)
      m_chars.insert(m_chars.begin() + static_cast<long>(m_cursor++), k);
  }
  scroll();
}

std::vector<Span> TextInput::view() const {
  if (m_chars.empty()) {
    const auto ph = splitChars(m_placeholder);
    if (!m_focused || ph.empty()) {
      // An unfocused input shows the whole placeholder; a focused one has a cursor cell to draw,
      // which is a blank when there is no placeholder text to put under it.
      if (!m_focused) return {Span{m_placeholder, kHelpStyle}};
      return {Span{" ", kCursorStyle}};
    }
    std::string rest;
    for (size_t i = 1; i < ph.size(); ++i) rest += ph[i];
    // The cursor sits on the placeholder's first character: the same grey as the rest, but
    // reversed.
    return {Span{ph[0], Style{241, false, true}}, Span{rest, kHelpStyle}};
  }
  // Takes characters from the offset for as long as their columns fit, so a two-column character
  // that would straddle the right edge is left out.
  size_t end = m_offset, used = 0;
  while (end < m_chars.size() && used + displayWidth(m_chars[end]) <= std::max<size_t>(m_width, 1))
    used += displayWidth(m_chars[end++]);
  if (end == m_offset && end < m_chars.size()) ++end;  // a character wider than the input
  std::string before, at, after;
  // Splits the window around the cursor. Without focus everything goes into the first span and no
  // cursor is drawn.
  for (size_t i = m_offset; i < end; ++i) {
    if (m_focused && i == m_cursor)
      at = m_chars[i];
    else
      (m_focused && i > m_cursor ? after : before) += m_chars[i];
  }
  std::vector<Span> out{Span{before}};
  if (m_focused) {
    // The cursor at the end of the value has no character under it, so a blank stands in. This is
    // the extra cell that scroll allows past the width.
    out.push_back(Span{at.empty() ? " " : at, kCursorStyle});
    out.push_back(Span{after});
  }
  return out;
}

// ---- list ----

SelectList::SelectList(std::string title, std::vector<ListItem> items, int width, int height)
    : m_title(std::move(title)), m_items(std::move(items)), m_width(width), m_height(height) {}

void SelectList::setSize(int width, int height) {
  m_width = width;
  m_height = height;
  clampCursor();
}

size_t SelectList::perPage() const {
  // A window 24 rows high gives the list 20, and (20 - 3) / 3 makes 5 items a page. The minimum of
  // 1 matters beyond display: page, pageCount and the paging keys divide by this value.
  return static_cast<size_t>(std::max(1, (m_height - kListChrome) / kLinesPerItem));
}

size_t SelectList::pageCount() const {
  const size_t n = visible().size();
  // Rounds up: 11 items at 5 a page make 3 pages. An empty list counts as one page.
  return n == 0 ? 1 : (n + perPage() - 1) / perPage();
}

size_t SelectList::page() const {
  // The page is derived from the cursor rather than stored, so after a resize the page shown is
  // again the one holding the cursor.
  return m_cursor / perPage();
}

// Recomputed on each call from the state and the filter text, so there is no cached result to
// invalidate. Both sides are folded before the search, and an empty filter matches every item. The
// result keeps the order of m_items.
std::vector<size_t> SelectList::visible() const {
  std::vector<size_t> out;
  const std::string needle = utf8::fold(m_filter.value());
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_state == FilterState::Unfiltered || needle.empty() ||
        utf8::fold(m_items[i].filterValue).find(needle) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

// Translates the cursor from its position among the matches to an index into m_items. The wizard
// uses that index on its own materials or suppliers, so a list must be built in the same order as
// the vector behind it.
std::optional<size_t> SelectList::selected() const {
  const auto v = visible();
  if (m_cursor >= v.size()) return std::nullopt;
  return v[m_cursor];
}

void SelectList::clampCursor() {
  const size_t n = visible().size();
  if (n == 0)
    m_cursor = 0;
  else if (m_cursor >= n)
    m_cursor = n - 1;
}

bool SelectList::update(const KeyMsg& key) {
  const std::string& k = key.key;
  const size_t n = visible().size();
  const size_t per = perPage();
  // While the filter is being typed only up, down and tab are special; "q", "j" or "/" are text
  // here. Enter and Esc do not reach this point from the wizard, which handles them first.
  if (m_state == FilterState::Filtering) {
    if (k == "up") {
      if (m_cursor > 0) --m_cursor;
    } else if (k == "down") {
      if (m_cursor + 1 < n) ++m_cursor;
    } else if (k == "tab") {
      // Keeps the filter and goes back to moving through its matches.
      m_filter.blur();
      m_state = m_filter.value().empty() ? FilterState::Unfiltered : FilterState::Applied;
    } else {
      const std::string before = m_filter.value();
      m_filter.update(key);
      // New text means a new set of matches, so the cursor returns to the first. Moving within the
      // text leaves it where it was.
      if (m_filter.value() != before) m_cursor = 0;
    }
    clampCursor();
    return false;
  }
  if (k == "q") return true;
  if (k == "up" || k == "k") {
    if (m_cursor > 0) --m_cursor;
  } else if (k == "down" || k == "j") {
    if (m_cursor + 1 < n) ++m_cursor;
  } else if (k == "left" || k == "h" || k == "pgup") {
    // Goes to the first item of the previous page: with 5 a page, position 12 gives (2 - 1) * 5 =
    // 5. On the first page the division yields 0, and subtracting 1 from that would wrap around,
    // hence the separate case.
    m_cursor = m_cursor >= per ? (m_cursor / per - 1) * per : 0;
  } else if (k == "right" || k == "l" || k == "pgdown") {
    // Moves only if the next page has an item: with 11 items at 5 a page, position 7 goes to 10,
    // while position 10 stays because 15 is past the end.
    if ((m_cursor / per + 1) * per < n) m_cursor = (m_cursor / per + 1) * per;
  } else if (k == "home" || k == "g") {
    m_cursor = 0;
  } else if (k == "end" || k == "G") {
    m_cursor = n ? n - 1 : 0;
  } else if (k == "/") {
    // An applied filter keeps its text and is reopened for editing with the text cursor at its
    // end.
    m_state = FilterState::Filtering;
    m_filter.focus();
    m_filter.update(KeyMsg{"end"});
  }
  clampCursor();
  return false;
}

std::vector<Line> SelectList::view() const {
  std::vector<Line> out;
  const auto v = visible();
  if (m_state == FilterState::Filtering) {
    Line filter{{Span{"Filter: ", kTitleStyle}}};
    for (auto& s : m_filter.view()) filter.spans.push_back(std::move(s));
    out.push_back(std::move(filter));
  } else {
    out.push_back(plain(m_title, kTitleStyle));
  }
  if (m_state == FilterState::Unfiltered)
    out.push_back(
        plain(std::to_string(v.size()) + (v.size() == 1 ? " item" : " items"), kHelpStyle));
  else
    out.push_back(plain(std::to_string(v.size()) + " of " + std::to_string(m_items.size()) +
                            " items match \"" + orv::visible(m_filter.value()) + "\"",
                        kHelpStyle));
  // The status line can quote the filter text, so it may be cut at the edge instead of demanding a
  // wider window.
  out.back().clip = true;
  if (v.empty()) out.push_back(plain(m_items.empty() ? "No items." : "Nothing matched."));
  const size_t per = perPage();
  const size_t first = page() * per;
  // Two columns are reserved for the selection bar and its blank. A list not yet given a size
  // still gets a width of 1, which keeps the subtraction from going negative.
  const size_t text_width = m_width > 2 ? static_cast<size_t>(m_width) - 2 : 1;
  for (size_t i = first; i < v.size() && i < first + per; ++i) {
    const ListItem& item = m_items[v[i]];
    const bool sel = i == m_cursor;
    const Style mark = sel ? kSelectedStyle : Style{};
    // The qualified orv::visible is required: inside this class, plain visible means the member
    // that lists indices. It runs before the clipping, so the columns counted are those of the
    // text drawn.
    Line title{{Span{sel ? "│ " : "  ", mark}, Span{clipText(orv::visible(item.title), text_width),
                                                    sel ? Style{170, true} : Style{}}},
               true};
    Line desc{
        {Span{sel ? "│ " : "  ", mark}, Span{clipText(orv::visible(item.description), text_width),
                                             sel ? kSelectedStyle : kHelpStyle}},
        true};
    out.push_back(std::move(title));
    out.push_back(std::move(desc));
    // The separating blank is marked as data too, so a low window can drop it like the item's
    // other two lines.
    out.push_back(Line{{}, true});
  }
  if (pageCount() > 1)
    out.push_back(
        plain(std::to_string(page() + 1) + "/" + std::to_string(pageCount()), kHelpStyle));
  return out;
}

// ---- the wizard ----

LabelModel initialModel() {
  LabelModel m;
  m.searchInput.focus();
  return m;
}

bool finished(const LabelModel& m) {
  return m.step == kStepDone || m.cancelled || m.quit;
}

namespace {

// Keeps detailFocus and the one focused input in step. Setting either alone would draw the marker
// on one field while keys went nowhere. The index must be below the number of inputs.
void focusDetail(LabelModel& m, size_t index) {
  for (auto& in : m.detailInputs) in.blur();
  m.detailFocus = index;
  m.detailInputs[index].focus();
}

// Entries follow the order of m.materials, which updateMaterialList relies on when it maps the
// selection back. The filter matches code and name together; the height must agree with the one
// update passes to setSize.
SelectList materialList(const LabelModel& m) {
  std::vector<ListItem> items;
  for (const auto& it : m.materials) items.push_back({it.code, it.name, it.code + " " + it.name});
  return SelectList("Select Material", std::move(items), m.width, m.height - 4);
}

// The part number is shown in the description but is not part of the filter text, which holds name
// and code.
SelectList supplierList(const LabelModel& m) {
  std::vector<ListItem> items;
  for (const auto& it : m.suppliers)
    items.push_back({it.name, it.code + " / " + it.mfrPN, it.name + " " + it.code});
  return SelectList("Select Supplier", std::move(items), m.width, m.height - 4);
}

}  // namespace

Update update(LabelModel m, const Msg& msg) {
  // There is no return here: the message goes on to the step function, which ignores it because it
  // is neither a key nor an answer.
  if (const auto* ws = std::get_if<WindowSizeMsg>(&msg)) {
    m.width = ws->width;
    m.height = ws->height;
    // A list stays as large as the window, also after the window changed.
    m.materialList.setSize(m.width, m.height - 4);
    m.supplierList.setSize(m.width, m.height - 4);
  }
  if (std::holds_alternative<TickMsg>(msg)) {
    if (m.loading) m.spinnerFrame = (m.spinnerFrame + 1) % kSpinnerFrames;
    return {std::move(m), std::nullopt};
  }
  // Handled ahead of the steps, so Esc leaves the step even while a list filter is being typed.
  // From the details it leads to the supplier list, also when that step was skipped on the way
  // forward.
  if (isKey(msg, {"esc", "ctrl+c"})) {
    if (m.step == kStepSearch)
      m.cancelled = true;
    else if (m.step < kStepDone)
      --m.step;
    // Whatever query ran belonged to the step left: nobody waits for it now
    // (the runner abandons it), and its answer will be dropped.
    m.loading = false;
    return {std::move(m), std::nullopt};
  }
  // Only the answer awaited is applied: not one that arrives after the user
  // left its step, nor one of an earlier search or material.
  if (const auto* loaded = std::get_if<MaterialsLoadedMsg>(&msg);
      loaded && (m.step != kStepSearch || !m.loading || loaded->query != m.query))
    return {std::move(m), std::nullopt};
  // The same material code can match again after the user went back and forth, so the step and
  // loading are checked along with it.
  if (const auto* loaded = std::get_if<SuppliersLoadedMsg>(&msg);
      loaded &&
      (m.step != kStepMaterials || !m.loading || loaded->materialCode != m.selectedMat.code))
    return {std::move(m), std::nullopt};
  switch (m.step) {
    case kStepSearch:
      return updateSearch(std::move(m), msg);
    case kStepMaterials:
      return updateMaterialList(std::move(m), msg);
    case kStepSuppliers:
      return updateSupplierList(std::move(m), msg);
    case kStepDetails:
      return updateDetails(std::move(m), msg);
    case kStepPreview:
      return updatePreview(std::move(m), msg);
    default:
      return {std::move(m), std::nullopt};
  }
}

Update updateSearch(LabelModel m, const Msg& msg) {
  if (const auto* loaded = std::get_if<MaterialsLoadedMsg>(&msg)) {
    m.loading = false;
    if (loaded->err) {
      m.err = loaded->err;
    } else {
      m.materials = loaded->items;
      // An empty result is treated like an error: the search step stays, with its text intact for
      // another try.
      if (m.materials.empty()) {
        m.err = "no materials found";
      } else {
        m.materialList = materialList(m);
        m.step = kStepMaterials;
      }
    }
    return {std::move(m), std::nullopt};
  }
  if (isKey(msg, {"enter"})) {
    const std::string text = m.searchInput.value();
    // One query at a time: Enter again while one runs waits for it.
    if (text.empty() || m.loading) return {std::move(m), std::nullopt};
    m.loading = true;
    // The text is recorded apart from the input, which stays editable while the query runs; the
    // answer is matched against this copy.
    m.query = text;
    return {std::move(m), Cmd{Cmd::Kind::SearchMaterials, text}};
  }
  if (const auto* k = std::get_if<KeyMsg>(&msg)) m.searchInput.update(*k);
  return {std::move(m), std::nullopt};
}

Update updateMaterialList(LabelModel m, const Msg& msg) {
  if (const auto* loaded = std::get_if<SuppliersLoadedMsg>(&msg)) {
    m.loading = false;
    // The list is this material's whatever comes next, so that going back to
    // it from the details never shows the suppliers of an earlier material.
    if (loaded->err) {
      // A failed supplier query does not block the label: the details open with an empty supplier,
      // and the message is shown there.
      m.err = loaded->err;
      m.suppliers.clear();
      m.supplierList = supplierList(m);
      m.selectedSup = {};
      focusDetail(m, 0);
      m.step = kStepDetails;
      return {std::move(m), std::nullopt};
    }
    m.suppliers = loaded->items;
    // Covers an answer that arrives without entries, so the single-entry case below always has an
    // element to select.
    if (m.suppliers.empty()) m.suppliers.push_back({"(no supplier)", "-", "-"});
    m.supplierList = supplierList(m);
    if (m.suppliers.size() == 1) {
      m.selectedSup = m.suppliers[0];
      focusDetail(m, 0);
      m.step = kStepDetails;
    } else {
      m.step = kStepSuppliers;
    }
    return {std::move(m), std::nullopt};
  }
  if (isKey(msg, {"enter"})) {
    const auto sel = m.materialList.selected();
    if (!sel || m.loading || *sel >= m.materials.size()) return {std::move(m), std::nullopt};
    // Fixed before the query starts. The list cursor can move while the answer is awaited, but the
    // answer is checked against this selection, not against the cursor.
    m.selectedMat = m.materials[*sel];
    m.loading = true;
    return {std::move(m), Cmd{Cmd::Kind::LoadSuppliers, m.selectedMat.code}};
  }
  if (const auto* k = std::get_if<KeyMsg>(&msg))
    if (m.materialList.update(*k)) m.quit = true;
  return {std::move(m), std::nullopt};
}

Update updateSupplierList(LabelModel m, const Msg& msg) {
  if (isKey(msg, {"enter"})) {
    const auto sel = m.supplierList.selected();
    if (!sel || *sel >= m.suppliers.size()) return {std::move(m), std::nullopt};
    m.selectedSup = m.suppliers[*sel];
    focusDetail(m, 0);
    m.step = kStepDetails;
    return {std::move(m), std::nullopt};
  }
  if (const auto* k = std::get_if<KeyMsg>(&msg))
    if (m.supplierList.update(*k)) m.quit = true;
  return {std::move(m), std::nullopt};
}

Update updateDetails(LabelModel m, const Msg& msg) {
  const size_t n = m.detailInputs.size();
  if (isKey(msg, {"tab", "down"})) {
    focusDetail(m, (m.detailFocus + 1) % n);
  } else if (isKey(msg, {"shift+tab", "up"})) {
    // Adding n before subtracting keeps the unsigned value from wrapping: with 3 inputs, going
    // back from 0 gives (0 + 3 - 1) % 3 = 2.
    focusDetail(m, (m.detailFocus + n - 1) % n);
  } else if (isKey(msg, {"enter"})) {
    // Enter walks through the fields and builds the label only on the last one. Coming back from
    // the preview and pressing it there again regenerates the text from the current values.
    if (m.detailFocus + 1 < n) {
      focusDetail(m, m.detailFocus + 1);
    } else {
      const MaterialItem& mat = m.selectedMat;
      // The inputs are read by position: 0 is the quantity, 1 the lot number, 2 the box number.
      // Reordering detailInputs in the model would silently swap values on the label.
      m.labelOutput =
          generateCPCL(mat.code, mat.name, m.selectedSup.name, m.detailInputs[0].value(), mat.unit,
                       m.detailInputs[1].value(), m.detailInputs[2].value());
      m.step = kStepPreview;
    }
  } else if (const auto* k = std::get_if<KeyMsg>(&msg)) {
    m.detailInputs[m.detailFocus].update(*k);
  }
  return {std::move(m), std::nullopt};
}

Update updatePreview(LabelModel m, const Msg& msg) {
  if (isKey(msg, {"enter", "p"})) {
    m.step = kStepDone;
  } else if (isKey(msg, {"s"})) {
    // Only the wish to save is recorded; nothing is written here, which keeps the update free of
    // side effects.
    m.saveToFile = true;
    m.step = kStepDone;
  }
  return {std::move(m), std::nullopt};
}

// ---- view ----

namespace {

// The label in a rounded border with one blank of padding on every side.
std::vector<Line> previewBox(const std::string& label) {
  std::vector<std::string> rows;
  size_t at = 0;
  // A newline at the very end adds no empty row, since the next start is then past the last byte.
  // Empty lines within the label are kept.
  while (at < label.size()) {
    size_t end = label.find('\n', at);
    if (end == std::string::npos) end = label.size();
    std::string row = label.substr(at, end - at);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    rows.push_back(visible(row));
    at = end + 1;
  }
  size_t inner = 0;
  // Measured in columns after visible() has been applied, so the right border lines up. For rows
  // of 10 and 4 columns inner is 10, the rules are 12 long and the short row gets 6 blanks.
  for (const auto& r : rows) inner = std::max(inner, displayWidth(r));
  std::string rule;
  for (size_t i = 0; i < inner + 2; ++i) rule += "─";
  // The label is data: the box is cut at the window's edge rather than
  // asking for a window as wide as the longest supplier name.
  std::vector<Line> out;
  auto add = [&](std::string text) {
    out.push_back(plain(std::move(text)));
    out.back().clip = true;
  };
  add("╭" + rule + "╮");
  add("│" + std::string(inner + 2, ' ') + "│");
  for (const auto& r : rows) add("│ " + r + std::string(inner - displayWidth(r), ' ') + " │");
  add("│" + std::string(inner + 2, ' ') + "│");
  add("╰" + rule + "╯");
  return out;
}

// Builds the screen without regard to the window size. Lines holding backend text or the label are
// marked clip; titles, inputs and help lines are not, and those are what view measures. The
// finished step yields no lines.
std::vector<Line> screen(const LabelModel& m) {
  std::vector<Line> out;
  const Line blank;
  switch (m.step) {
    case kStepSearch: {
      out.push_back(plain("Label Printing Wizard", kTitleStyle));
      out.push_back(blank);
      out.push_back(plain("Step 1: Search for a material", kHelpStyle));
      out.push_back(blank);
      Line input{{Span{"> "}}};
      for (auto& s : m.searchInput.view()) input.spans.push_back(std::move(s));
      out.push_back(std::move(input));
      if (m.loading) {
        out.push_back(blank);
        out.push_back(
            plain(std::string(kSpinner[m.spinnerFrame % kSpinnerFrames]) + " Searching..."));
      }
      if (m.err) {
        out.push_back(blank);
        out.push_back(plain(visible(*m.err), kErrorStyle));
        out.back().clip = true;
      }
      out.push_back(blank);
      out.push_back(plain("Enter to search • Esc to quit", kHelpStyle));
      break;
    }
    case kStepMaterials:
    case kStepSuppliers:
      out = (m.step == kStepMaterials ? m.materialList : m.supplierList).view();
      if (m.loading) {
        out.push_back(blank);
        out.push_back(plain(std::string(kSpinner[m.spinnerFrame % kSpinnerFrames]) +
                            " Loading suppliers..."));
      }
      break;
    case kStepDetails: {
      out.push_back(plain("Label Details", kTitleStyle));
      out.push_back(blank);
      out.push_back(
          plain("Material: " + visible(m.selectedMat.code) + " - " + visible(m.selectedMat.name)));
      out.back().clip = true;
      out.push_back(plain("Supplier: " + visible(m.selectedSup.name)));
      out.back().clip = true;
      if (m.err) {
        out.push_back(plain(visible(*m.err), kErrorStyle));
        out.back().clip = true;
      }
      out.push_back(blank);
      for (size_t i = 0; i < m.detailInputs.size(); ++i) {
        Line input{{Span{i == m.detailFocus ? "> " : "  "}}};
        for (auto& s : m.detailInputs[i].view()) input.spans.push_back(std::move(s));
        out.push_back(std::move(input));
      }
      out.push_back(blank);
      out.push_back(plain("Tab/↓ next field • Enter to preview • Esc to go back", kHelpStyle));
      break;
    }
    case kStepPreview:
      out.push_back(plain("Label Preview", kTitleStyle));
      out.push_back(blank);
      for (auto& l : previewBox(m.labelOutput)) out.push_back(std::move(l));
      out.push_back(blank);
      out.push_back(plain("Enter/P to print • S to save to file • Esc to go back", kHelpStyle));
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

namespace {

// The text in lines of at most width columns, broken between words (a word
// longer than a line is cut), and at most height lines.
std::vector<Line> wrapped(const std::string& text, size_t width, size_t height, Style style) {
  std::vector<Line> out;
  std::string line;
  auto flush = [&] {
    if (!line.empty()) out.push_back(plain(std::exchange(line, {}), style));
  };
  for (std::string word : split_words(text)) {
    while (!word.empty()) {
      // A word joining a started line also needs a column for the blank: at width 20 with 10
      // columns used, 9 are left. The min keeps a full line from wrapping the unsigned
      // subtraction; room is then 0.
      const size_t room = line.empty() ? width : width - std::min(width, displayWidth(line) + 1);
      if (displayWidth(word) <= room) {
        line += (line.empty() ? "" : " ") + word;
        word.clear();
      } else if (line.empty()) {
        // At least one byte is taken, so the loop advances even when the first character is wider
        // than the window.
        const size_t cut = std::max<size_t>(utf8::cut_columns(word, width), 1);
        line = word.substr(0, cut);
        word.erase(0, cut);
        flush();
      } else {
        // The word is kept and tried again on the empty line, where it either fits or is cut.
        flush();
      }
    }
  }
  flush();
  if (out.size() > height) out.resize(height);
  for (auto& l : out) l.clip = true;
  return out;
}

}  // namespace

std::vector<Line> view(const LabelModel& m) {
  std::vector<Line> out = screen(m);
  // Until a window size has arrived both are 0, and the screen is returned whole.
  if (m.width <= 0 || m.height <= 0) return out;
  const auto width = static_cast<size_t>(m.width);
  const auto height = static_cast<size_t>(m.height);
  // Only fixed lines count towards the size needed; data lines can be cut or dropped.
  size_t need_w = 0, need_h = 0;
  for (const auto& l : out) {
    if (l.clip) continue;
    need_w = std::max(need_w, displayWidth(l));
    ++need_h;
  }
  // The fixed lines fit, so dropping enough data lines always gets the screen down to the height.
  // With 6 fixed and 8 data lines in 10 rows, the 4 lowest data lines go. Walking backwards keeps
  // the indices still to be visited valid after each erase.
  if (need_w <= width && need_h <= height) {
    // Data lines give way from the bottom up until the screen fits.
    for (size_t i = out.size(); out.size() > height && i-- > 0;)
      if (out[i].clip) out.erase(out.begin() + static_cast<long>(i));
    return out;
  }
  // The fixed words take about 50 bytes and the four numbers at most 60 with 64-bit sizes, so the
  // message fits the buffer.
  char text[160];
  std::snprintf(text, sizeof text, "Window too small (%dx%d): please make it at least %zux%zu.",
                m.width, m.height, std::max<size_t>(need_w, 1), need_h);
  return wrapped(text, width, height, kErrorStyle);
}

}  // namespace orv::labels::wizard
