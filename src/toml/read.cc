// The TOML reader: one pass over the bytes, every value placed where its key
// path puts it, the definition rules of TOML 1.0 enforced as it goes.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <string>
#include <type_traits>

#include "toml/toml.h"
#include "unicode/unicode.h"

namespace tessmar::toml {

// Nodes, entries, index slots and the texts a string's escapes change all
// come from one arena released with the document: nothing is freed node by
// node, and a node moves as plain bytes when its container grows.
struct Document::Storage {
  // The size passed here is that of the arena's first block; run() derives it from the length of
  // the text.
  explicit Storage(std::size_t initial) : arena(initial) {}
  std::pmr::monotonic_buffer_resource arena;
};

// The special members are defined here and not in the class because destroying or replacing the
// storage needs Storage to be a complete type.
Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// grown() moves children with memcpy, which is valid only for trivially copyable types. A member
// with a copy constructor of its own, such as a std::string, has to stop the build here.
static_assert(std::is_trivially_copyable_v<Node> && std::is_trivially_copyable_v<Entry>);
// The arena gives its memory back without running destructors, so a node or entry must not own
// anything that needs one.
static_assert(std::is_trivially_destructible_v<Node> && std::is_trivially_destructible_v<Entry>);

namespace {

// Node::datetime() returns a reference, so the value it gives for other kinds has to outlive the
// call.
const DateTime kNoDateTime{};

// The one hash behind both index_entry() and Node::find(); the two must agree, or keys that were
// indexed would not be found.
std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

// A node of any other kind gives the empty date-time, so a caller that must tell the two apart
// checks the kind first.
const DateTime& Node::datetime() const {
  switch (kind_) {
    case Kind::OffsetDateTime:
    case Kind::LocalDateTime:
    case Kind::LocalDate:
    case Kind::LocalTime: return payload_.datetime;
    default: return kNoDateTime;
  }
}

// Looks a key up through the hash index once the table has one, and otherwise compares the entries
// in order. The result points into the table's entry block, so while parsing it holds only until
// that table grows.
const Node* Node::find(std::string_view key) const {
  const std::span<const Entry> all = entries();
  const Children& children = payload_.children;
  if (children.index != nullptr) {
    // The mask stands in for a modulo, which works because the slot count is a power of two.
    const std::size_t mask = children.index_slots - 1;
    // Linear probing, wrapping at the end of the index. The loop has no bound of its own: it ends
    // because at least half the slots are empty, a load add() maintains.
    for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
      const std::size_t held = children.index[slot];
      // A slot holds the entry's position plus one, so zero can mean empty. Reaching an empty slot
      // proves the key absent, since insertion would have taken that slot.
      if (held == 0) return nullptr;
      if (all[held - 1].key == key) return &all[held - 1].value;
    }
  }
  for (const Entry& entry : all) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// Controls other than tab may appear in no string or comment.
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The month must already be known to lie in 1 to 12, as it indexes the array. By the Gregorian
// rule 2024 and 2000 give February 29 days and 1900 gives it 28.
unsigned days_in_month(std::int32_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// A recursive descent reader with a single cursor, pos_. Each reading method starts at the first
// byte of its construct and leaves the cursor just past it; a failure travels up through TM_TRY
// and ends the parse, so a half-built tree is not handed out. Names and texts are views either of
// the input or of the arena.
class Parser {
 public:
  // value() recurses through array() and inline_table(), so this bounds the stack. With the root
  // at depth 1, a value under a root key is at depth 2: 63 arrays nested there are accepted and a
  // 64th is refused.
  static constexpr std::uint32_t kHardDepth = 64;

  explicit Parser(std::string_view text) : text_(text) {
    // A byte-order mark is not part of the document; offsets still count it.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // Meant for one call per parser, since the cursor, section number and current table are not
  // reset.
  Result<Document> run() {
    Document document;
    // The tree takes several times the bytes of its text: the arena's first
    // block is sized from it (4 MiB at most); later blocks grow geometrically.
    constexpr std::size_t kSmallest = 4096, kLargest = std::size_t{1} << 22;
    // A text of 100 bytes gets the 4096 minimum, one of 10,000 bytes gets 40,000, and from 1 MiB
    // of text on the cap applies.
    document.storage_ = std::make_unique<Document::Storage>(std::clamp(text_.size() * 4, kSmallest, kLargest));
    // Storage sits on the heap, so this pointer and the views into the arena stay good when the
    // document is moved out to the caller.
    arena_ = &document.storage_->arena;
    TM_TRY(read_into(document.root_));
    return document;
  }

 private:
  // Each turn of the loop consumes a comment, a line break, or one header or key-value pair with
  // the end of its line. Pairs go to current_, which starts as the root and is switched by each
  // header.
  Status read_into(Node& root) {
    root = Node(Node::Kind::Table, 0);
    root.declared_ = true;
    // The root table counts as a level, as the root mapping of a YAML document does.
    root.depth_ = 1;
    current_ = &root;
    for (;;) {
      skip_blank();
      if (at_end()) break;
      const char c = peek();
      if (c == '#') {
        // comment() stops before the line break, which the next turn then consumes.
        TM_TRY(comment());
        continue;
      }
      if (c == '\n' || c == '\r') {
        TM_TRY(newline());
        continue;
      }
      if (c == '[') {
        // Counted before the header is read, so that tables made by dotted keys in the section
        // just ended already count as closed when this header looks them up.
        ++section_;
        if (peek(1) == '[') {
          TM_TRY(table_array_header(root));
        } else {
          TM_TRY(table_header(root));
        }
      } else {
        TM_TRY(key_value(*current_, false));
      }
      // Enforces one item per line: a = 1 b = 2 fails here at the b.
      TM_TRY(end_of_line());
    }
    return ok_status();
  }

  // --- the tree's storage -------------------------------------------------
  void* allocate(std::size_t bytes, std::size_t align) { return arena_->allocate(bytes, align); }

  // A text that differs from the document's own bytes, kept in the arena.
  std::string_view keep(std::string_view text) {
    // An empty text needs no storage, so no zero-byte block is requested and nothing is copied.
    if (text.empty()) return {};
    char* into = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(into, text.data(), text.size());
    return {into, text.size()};
  }

  // Room for one more child, the block doubled when full; the old block
  // stays in the arena unused.
  template <class Child>
  Child* grown(Node& container) {
    Node::Children& children = container.payload_.children;
    if (children.size == children.capacity) {
      // Capacity goes 0, 2, 4, 8 and so on, so the total copied stays proportional to the final
      // number of children.
      const std::size_t capacity = children.capacity == 0 ? 2 : children.capacity * 2;
      auto* moved = static_cast<Child*>(allocate(capacity * sizeof(Child), alignof(Child)));
      // An empty container may still have a null data pointer, which memcpy must not be given even
      // for zero bytes.
      if (children.size > 0) std::memcpy(static_cast<void*>(moved), children.data, children.size * sizeof(Child));
      children.data = moved;
      children.capacity = capacity;
    }
    // The slot handed back is not yet filled or counted. The caller writes the child and then
    // raises size, as push_item() and add() do.
    return static_cast<Child*>(children.data) + children.size;
  }

  static Entry* entries_of(Node& table) { return static_cast<Entry*>(table.payload_.children.data); }
  static Node* items_of(Node& array) { return static_cast<Node*>(array.payload_.children.data); }
  // The array must hold an item. For arrays of tables that is certain, because
  // table_array_header() pushes an element right after making the array or else fails the parse.
  static Node& last_item(Node& array) { return items_of(array)[array.payload_.children.size - 1]; }

  // The reference returned is good until the array next outgrows its block.
  Node& push_item(Node& array, const Node& item) {
    Node* slot = grown<Node>(array);
    *slot = item;
    ++array.payload_.children.size;
    return *slot;
  }

  // The cast undoes only the const that find() adds; the table passed in is itself mutable.
  static Node* find_mut(Node& table, std::string_view key) { return const_cast<Node*>(table.find(key)); }

  // Tables of a few keys are searched in order; from this many on, through
  // their index, kept at most half full.
  static constexpr std::size_t kIndexFrom = 16;

  // Takes the first empty slot from the key's hash onward. Equal keys are not looked for, because
  // callers of add() have already found the key absent.
  void index_entry(Node::Children& children, std::size_t position, std::string_view key) {
    const std::size_t mask = children.index_slots - 1;
    std::size_t slot = key_hash(key) & mask;
    while (children.index[slot] != 0) slot = (slot + 1) & mask;
    children.index[slot] = position + 1;
  }

  // Builds a fresh index over all present entries; slots must be a power of two larger than their
  // number. The previous index is left in the arena until the document is released.
  void reindex(Node& table, std::size_t slots) {
    Node::Children& children = table.payload_.children;
    children.index = static_cast<std::size_t*>(allocate(slots * sizeof(std::size_t), alignof(std::size_t)));
    std::memset(children.index, 0, slots * sizeof(std::size_t));
    children.index_slots = slots;
    const Entry* all = entries_of(table);
    for (std::size_t i = 0; i < children.size; ++i) index_entry(children, i, all[i].key);
  }

  // Does not test for a duplicate: a caller must have seen find() fail first. The reference
  // returned is good until this table grows again, while growth of the new value's own children
  // does not move it.
  Node& add(Node& table, std::string_view key, const Node& value, std::uint64_t key_offset) {
    Entry* slot = grown<Entry>(table);
    slot->key = key;
    slot->key_offset = key_offset;
    slot->value = value;
    Node::Children& children = table.payload_.children;
    const std::size_t position = children.size++;
    // The 16th entry builds an index of 64 slots. The 33rd would fill more than half of it, so it
    // is rebuilt with 256 slots, as 33 times 4 is 132 and rounds up to that power of two. The new
    // entry is already counted, so reindex() includes it.
    if (children.size >= kIndexFrom) {
      if (children.index == nullptr || children.size * 2 > children.index_slots) {
        reindex(table, std::bit_ceil(children.size * 4));
      } else {
        // Positions are stored rather than pointers, so the index stays right when grown() has
        // just moved the entries to a larger block.
        index_entry(children, position, key);
      }
    }
    return slot->value;
  }

  // --- bytes --------------------------------------------------------------
  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this gives a zero byte, which lets fixed look-ahead go without bounds checks. A
  // zero byte in the text looks the same, so loops that accept arbitrary bytes also ask at_end().
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  // substr throws if pos_ is beyond the end of the text, so the cursor may stand at the end here
  // but not past it.
  bool starts(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  // The offset is clamped, so an error reported at or past the end points just after the last
  // byte.
  Error fail(std::size_t at, std::string reason) const {
    return Error(err::Codec{"toml", std::min(at, text_.size()), std::move(reason)});
  }
  Error fail(std::string reason) const { return fail(pos_, std::move(reason)); }

  // Names what stands at the cursor for an error message. Breaks and controls are described in
  // words so they do not end up raw in the message.
  std::string found() const {
    if (at_end()) return "the end of the document";
    const char c = peek();
    if (c == '\n' || c == '\r') return "a line break";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a control character";
    // A whole character is quoted, not its first byte, so the message does not split a multi-byte
    // sequence.
    const auto decoded = unicode::decode_utf8(text_.substr(pos_));
    return quoted_form(text_.substr(pos_, decoded ? decoded->length : 1));
  }

  void skip_blank() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }

  Status comment() {
    ++pos_;  // '#'
    while (!at_end() && peek() != '\n') {
      const auto c = static_cast<unsigned char>(peek());
      // This test has to come before the control check, which would otherwise reject the carriage
      // return of an ordinary CRLF line ending.
      if (c == '\r' && peek(1) == '\n') break;
      if (is_forbidden_control(c)) return fail("control character in a comment");
      ++pos_;
    }
    return ok_status();
  }

  // Accepts LF or CRLF; a carriage return on its own is an error.
  Status newline() {
    if (peek() == '\n') {
      ++pos_;
      return ok_status();
    }
    if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
      return ok_status();
    }
    return fail("expected a line break, found " + found());
  }

  Status end_of_line() {
    skip_blank();
    if (at_end()) return ok_status();
    if (peek() == '#') TM_TRY(comment());
    if (at_end()) return ok_status();
    if (peek() != '\n' && peek() != '\r') return fail("expected the end of the line, found " + found());
    return newline();
  }

  // Blank space, line breaks and comments, as arrays allow between items.
  Status skip_array_space() {
    // The end of the text counts as success here. array() then finds neither a value nor a bracket
    // and reports the error itself.
    for (;;) {
      skip_blank();
      if (at_end()) return ok_status();
      if (peek() == '#') {
        TM_TRY(comment());
      } else if (peek() == '\n' || peek() == '\r') {
        TM_TRY(newline());
      } else {
        return ok_status();
      }
    }
  }

  // The limits of the decode are the conversion's; the parser bounds only
  // its own nesting, so no limit a caller gives lets an input recurse it deeper.
  Status check_depth(std::uint32_t depth, std::size_t at) const {
    if (depth > kHardDepth) return fail(at, "TOML nesting exceeds the parser hard limit of 64");
    return ok_status();
  }

  // --- keys ---------------------------------------------------------------
  struct KeyPart {
    // Views the input for bare keys and for quoted ones without escapes, and the arena otherwise.
    std::string_view name;
    // Offset of the part's first byte, the quote included; it is used in errors and becomes the
    // entry's key offset.
    std::size_t at = 0;
  };

  // A key of more parts than the nesting limit allows is read to its end but
  // keeps only the first parts past the limit: those already make the depth
  // check fail where it would have, and the rest would only cost memory.
  // The parts land in `parts`, emptied first.
  Status key(std::vector<KeyPart>& parts) {
    // The loop below takes one part per turn and goes on while a dot follows. On return the cursor
    // is past any blank space after the key, so callers can test for '=' or ']' at once.
    parts.clear();
    for (;;) {
      skip_blank();
      KeyPart part;
      part.at = pos_;
      const char c = peek();
      if (c == '"') {
        // Without this check the first two quotes would be read as an empty key, and the error
        // would come from the third.
        if (starts("\"\"\"")) return fail("a key cannot be a multi-line string");
        TM_ASSIGN_OR_RETURN(part.name, basic_string());
      } else if (c == '\'') {
        if (starts("'''")) return fail("a key cannot be a multi-line string");
        TM_ASSIGN_OR_RETURN(part.name, literal_string());
      } else {
        const std::size_t start = pos_;
        while (!at_end() && is_bare_key_char(peek())) ++pos_;
        // A bare part needs at least one character, so a..b fails at the second dot; an empty key
        // has to be written in quotes.
        if (pos_ == start) return fail("expected a key, found " + found());
        part.name = text_.substr(start, pos_ - start);
      }
      // At most 65 parts are stored. The root is at depth 1, so the 64th leading part would need a
      // table at depth 65, and that already fails.
      if (parts.size() <= kHardDepth) parts.push_back(part);
      skip_blank();
      if (peek() != '.') return ok_status();
      ++pos_;
    }
  }

  // Writes the first count parts as a dotted path for messages. A part that is empty or has a
  // character outside the bare set is shown quoted, so a dot inside a name is not taken for a
  // separator.
  static std::string path_text(const std::vector<KeyPart>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += '.';
      bool bare = !parts[i].name.empty();
      for (char c : parts[i].name) bare = bare && is_bare_key_char(c);
      out += bare ? parts[i].name : quoted_form(parts[i].name);
    }
    return out;
  }

  // Tells whether a table may no longer be defined by a header or extended by dotted keys. After
  // b.c = 1 under [a], a header [a.b] is refused because b was made in an earlier section. A table
  // made only as the path to another header stays open.
  bool is_closed(const Node& table) const {
    return table.frozen_ || table.declared_ ||
           (table.dotted_section_ != 0 && table.dotted_section_ != section_);
  }

  // --- tables -------------------------------------------------------------
  // The table a header's leading keys lead to, made as needed; the last
  // element of an array of tables stands for the array.
  Result<Node*> header_parent(Node& root, const std::vector<KeyPart>& parts) {
    // Stops before the last part, which the caller handles. Only frozen tables are refused on the
    // way, so [a.b.d] may add a table below a b that dotted keys made earlier, even though [a.b]
    // itself may not be written.
    Node* table = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Node* child = find_mut(*table, parts[i].name);
      if (child == nullptr) {
        Node made(Node::Kind::Table, parts[i].at);
        made.depth_ = table->depth_ + 1;
        TM_TRY(check_depth(made.depth_, parts[i].at));
        // The new table is not marked declared, so [a.b] may be followed by [a], which then
        // defines it.
        child = &add(*table, parts[i].name, made, parts[i].at);
      } else if (child->kind() == Node::Kind::Array && child->table_array_) {
        // After two [[fruit]] headers, [fruit.size] belongs to the second element.
        child = &last_item(*child);
      } else if (child->kind() != Node::Kind::Table) {
        // This also catches an array written as a value: it lacks the array-of-tables mark, so
        // headers cannot reach into its items.
        return fail(parts[i].at, "key " + path_text(parts, i + 1) + " already holds a value that is not a table");
      }
      if (child->frozen_) return fail(parts[i].at, "inline table " + path_text(parts, i + 1) + " cannot be extended");
      table = child;
    }
    return table;
  }

  Status table_header(Node& root) {
    const std::size_t start = pos_;
    ++pos_;  // '['
    std::vector<KeyPart>& parts = header_parts_;
    TM_TRY(key(parts));
    if (peek() != ']') return fail("expected ']' after a table header, found " + found());
    ++pos_;
    TM_ASSIGN_OR_RETURN(Node * parent, header_parent(root, parts));
    const KeyPart& last = parts.back();
    // A table that exists already is accepted if it came about only as a path to others; this
    // header then becomes its definition.
    Node* table = find_mut(*parent, last.name);
    if (table == nullptr) {
      Node made(Node::Kind::Table, start);
      made.depth_ = parent->depth_ + 1;
      TM_TRY(check_depth(made.depth_, start));
      table = &add(*parent, last.name, made, last.at);
    } else if (table->kind() != Node::Kind::Table || is_closed(*table)) {
      return fail(last.at, "table " + path_text(parts, parts.size()) + " is already defined");
    }
    table->declared_ = true;
    // The pointer stays good until the next header: in between, entries are added only in or below
    // this table, so the block that holds it does not move.
    current_ = table;
    return ok_status();
  }

  Status table_array_header(Node& root) {
    const std::size_t start = pos_;
    pos_ += 2;  // "[["
    std::vector<KeyPart>& parts = header_parts_;
    TM_TRY(key(parts));
    // The brackets must touch: starts() compares both bytes, so a space between them is an error.
    if (!starts("]]")) return fail("expected ']]' after an array of tables header, found " + found());
    pos_ += 2;
    TM_ASSIGN_OR_RETURN(Node * parent, header_parent(root, parts));
    const KeyPart& last = parts.back();
    Node* array = find_mut(*parent, last.name);
    // The first header of a name makes the array and later ones find it and append. An array takes
    // one depth level and its element another, so under the root they are at depths 2 and 3.
    if (array == nullptr) {
      Node made(Node::Kind::Array, start);
      made.depth_ = parent->depth_ + 1;
      made.table_array_ = true;
      TM_TRY(check_depth(made.depth_, start));
      array = &add(*parent, last.name, made, last.at);
    } else if (array->kind() != Node::Kind::Array || !array->table_array_) {
      return fail(last.at, "key " + path_text(parts, parts.size()) + " is not an array of tables");
    }
    Node element(Node::Kind::Table, start);
    element.depth_ = array->depth_ + 1;
    // Marks the element as defined, so a plain [name.sub] header can add to it but dotted keys
    // cannot reopen it.
    element.declared_ = true;
    TM_TRY(check_depth(element.depth_, start));
    current_ = &push_item(*array, element);
    return ok_status();
  }

  // key = value, into `table`; inside an inline table every dotted table
  // made belongs to it.
  Status key_value(Node& table, bool in_inline) {
    // A value read below may be an inline table whose own keys are read
    // meanwhile: each table depth keeps its own parts, reused key after key.
    if (key_parts_.size() <= table.depth_) key_parts_.resize(table.depth_ + 1);
    // The depth of the table being filled picks the slot. Tables nested in the value are deeper,
    // so they do not overwrite these parts.
    std::vector<KeyPart>& parts = key_parts_[table.depth_];
    TM_TRY(key(parts));
    if (peek() != '=') return fail("expected '=' after a key, found " + found());
    ++pos_;
    skip_blank();
    // Walks the leading parts of a dotted key, making tables as needed. For a.b.c = 1 it ends at
    // b, and c is stored there.
    Node* parent = &table;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Node* child = find_mut(*parent, parts[i].name);
      if (child == nullptr) {
        Node made(Node::Kind::Table, parts[i].at);
        made.depth_ = parent->depth_ + 1;
        // Zero means no section. Inside an inline table the dotted tables stay open until the
        // closing brace, when freeze() shuts them; elsewhere they close with the section that made
        // them.
        made.dotted_section_ = in_inline ? 0 : section_;
        TM_TRY(check_depth(made.depth_, parts[i].at));
        child = &add(*parent, parts[i].name, made, parts[i].at);
      } else if (child->kind() != Node::Kind::Table || child->frozen_ || (!in_inline && is_closed(*child))) {
        return fail(parts[i].at, "key " + path_text(parts, i + 1) + " cannot be extended with dotted keys");
      }
      parent = child;
    }
    const KeyPart& last = parts.back();
    // Tested before the value is read, so a duplicate is reported at its key whatever follows the
    // equals sign.
    if (parent->find(last.name) != nullptr) {
      return fail(last.at, "key " + path_text(parts, parts.size()) + " is already defined");
    }
    // Reading a nested inline table may enlarge key_parts_ and move the vectors in it, so the
    // reference parts is not used afterwards. The parent pointer stays good, because the value is
    // built in a node of its own and nothing is added to the tree meanwhile.
    TM_ASSIGN_OR_RETURN(Node value, this->value(parent->depth_ + 1));
    // The value's reading left this depth's parts as they were.
    const KeyPart& read = key_parts_[table.depth_].back();
    add(*parent, read.name, value, read.at);
    return ok_status();
  }

  // --- values -------------------------------------------------------------
  Result<Node> value(std::uint32_t depth) {
    // The first bytes decide the kind, and most nodes also keep their spelling or text in text_.
    // The cursor must stand on the value, with blank space already skipped.
    const std::size_t start = pos_;
    const char c = peek();
    if (c == '"') {
      Node node(Node::Kind::String, start);
      if (starts("\"\"\"")) {
        TM_ASSIGN_OR_RETURN(node.text_, multiline_basic_string());
      } else {
        TM_ASSIGN_OR_RETURN(node.text_, basic_string());
      }
      return node;
    }
    if (c == '\'') {
      Node node(Node::Kind::String, start);
      if (starts("'''")) {
        TM_ASSIGN_OR_RETURN(node.text_, multiline_literal_string());
      } else {
        TM_ASSIGN_OR_RETURN(node.text_, literal_string());
      }
      return node;
    }
    if (c == '[') return array(depth);
    if (c == '{') return inline_table(depth);
    if (starts("true") || starts("false")) {
      const bool flag = c == 't';
      const std::size_t length = flag ? 4 : 5;
      // Rejects a longer word such as trueish, which begins with a keyword but is no boolean.
      if (is_bare_key_char(peek(length))) return fail("expected a value, found " + found());
      Node node(Node::Kind::Boolean, start);
      node.payload_.boolean = flag;
      node.text_ = text_.substr(pos_, length);
      pos_ += length;
      return node;
    }
    // Dates and times come before numbers because both start with digits. Four digits and a hyphen
    // commit to a date, so 1234-5 fails as a date and not as a number.
    if (looks_like_date() || looks_like_time()) return datetime();
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return number();
    return fail("expected a value, found " + found());
  }

  Result<Node> array(std::uint32_t depth) {
    const std::size_t start = pos_;
    TM_TRY(check_depth(depth, start));
    ++pos_;  // '['
    Node node(Node::Kind::Array, start);
    node.depth_ = depth;
    // Set before any item is read; unlike an array of tables, this one takes no later additions.
    node.frozen_ = true;
    for (;;) {
      TM_TRY(skip_array_space());
      // Checked at the top of each turn, which accepts both an empty array and a trailing comma. A
      // lone comma goes to value() and fails there.
      if (peek() == ']') break;
      TM_ASSIGN_OR_RETURN(const Node item, value(depth + 1));
      // The item is finished before it is copied in. The copy is shallow: its children stay in
      // their arena block and the new node points to them.
      push_item(node, item);
      TM_TRY(skip_array_space());
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return fail("expected ',' or ']' in an array, found " + found());
      break;
    }
    ++pos_;
    return node;
  }

  Result<Node> inline_table(std::uint32_t depth) {
    const std::size_t start = pos_;
    TM_TRY(check_depth(depth, start));
    ++pos_;  // '{'
    Node node(Node::Kind::Table, start);
    node.depth_ = depth;
    skip_blank();
    // The empty table is handled apart because key_value() requires a key. It returns early, so it
    // must set the frozen mark itself.
    if (peek() == '}') {
      ++pos_;
      node.frozen_ = true;
      return node;
    }
    for (;;) {
      TM_TRY(key_value(node, true));
      // Only blanks are skipped, so a line break between pairs is an error, though an array used
      // as a value may still span lines.
      skip_blank();
      if (peek() == ',') {
        ++pos_;
        skip_blank();
        if (peek() == '}') return fail("an inline table ends without a trailing comma");
        continue;
      }
      if (peek() != '}') return fail("expected ',' or '}' in an inline table, found " + found());
      ++pos_;
      break;
    }
    // Freezing waits for the closing brace, since pairs such as b.c = 1 and b.d = 2 both have to
    // reach the same table b.
    freeze(node);
    return node;
  }

  // An inline table inside is frozen with all it holds already: walking it
  // again at every enclosing level would cost the depth times the size.
  static void freeze(Node& node) {
    // The recursion goes down through tables made by dotted keys. Arrays need no visit: the inline
    // tables in them were frozen when they were read, and headers do not enter such arrays.
    node.frozen_ = true;
    Entry* all = entries_of(node);
    for (std::size_t i = 0; i < node.payload_.children.size; ++i) {
      Node& child = all[i].value;
      if (child.kind() == Node::Kind::Table && !child.frozen_) freeze(child);
    }
  }

  // --- strings ------------------------------------------------------------
  Status text_byte(std::string& out) {
    const auto c = static_cast<unsigned char>(peek());
    // Bytes from 0x80 up pass through one at a time; parse() has already checked that together
    // they form valid UTF-8.
    if (is_forbidden_control(c)) return fail("control character in a string");
    out += static_cast<char>(c);
    ++pos_;
    return ok_status();
  }

  Result<char32_t> hex_escape(std::size_t digits) {
    // The backslash and the letter are already consumed, so this is the offset of the backslash.
    const std::size_t at = pos_ - 2;
    char32_t code = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = peek();
      if (!is_hex(c)) return fail("expected " + std::to_string(digits) + " hexadecimal digits in an escape");
      // Setting bit 0x20 turns A to F into lower case. For 00E9 the code goes 0, 0, 14, 233. Eight
      // digits just fill 32 bits, so the sum cannot overflow.
      code = code * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++pos_;
    }
    // Surrogates are refused even in pairs: a character beyond the 16-bit range has to be written
    // with the eight-digit form.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail(at, "escape is not a Unicode scalar value");
    return code;
  }

  Status escape(std::string& out) {
    ++pos_;  // '\\'
    const char c = peek();
    // Steps over the letter before it is known to be valid, so the error below goes back two bytes
    // to reach the backslash.
    ++pos_;
    switch (c) {
      case 'b': out += '\b'; return ok_status();
      case 't': out += '\t'; return ok_status();
      case 'n': out += '\n'; return ok_status();
      case 'f': out += '\f'; return ok_status();
      case 'r': out += '\r'; return ok_status();
      case '"': out += '"'; return ok_status();
      case '\\': out += '\\'; return ok_status();
      case 'u':
      case 'U': {
        TM_ASSIGN_OR_RETURN(char32_t code, hex_escape(c == 'u' ? 4 : 8));
        unicode::append_utf8(out, code);
        return ok_status();
      }
      default: return fail(pos_ - 2, "invalid escape in a string");
    }
  }

  // Where the bytes of a one-line string stop being its text as written:
  // at the closing quote, an escape, a line break or another control, or
  // the end. Most strings are their bytes whole and stay views of the text.
  std::size_t plain_end(char quote, bool escapes) const {
    // Only looks ahead and does not move the cursor. A backslash stops the scan only if escapes is
    // set, so in a literal string it is ordinary text.
    std::size_t p = pos_;
    while (p < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[p]);
      if (c == static_cast<unsigned char>(quote) || (escapes && c == '\\') || is_forbidden_control(c)) break;
      ++p;
    }
    return p;
  }

  Result<std::string_view> basic_string() {
    const std::size_t start = pos_;
    ++pos_;
    const std::size_t from = pos_;
    pos_ = plain_end('"', true);
    // The length is computed from the old position and the increment then steps over the closing
    // quote. This path copies nothing.
    if (!at_end() && text_[pos_] == '"') return text_.substr(from, pos_++ - from);
    std::string& out = scratch_;
    // The plain bytes scanned so far are carried over, so the loop resumes at the byte that
    // stopped the scan.
    out.assign(text_.substr(from, pos_ - from));
    for (;;) {
      // Reported at the opening quote, since the place where the line ends says little about which
      // string was left open.
      if (at_end() || peek() == '\n' || peek() == '\r') return fail(start, "unterminated string");
      const char c = peek();
      if (c == '"') break;
      if (c == '\\') {
        TM_TRY(escape(out));
      } else {
        TM_TRY(text_byte(out));
      }
    }
    ++pos_;
    // The buffer is reused by the next string, so the text has to be copied to the arena before
    // returning.
    return keep(out);
  }

  // A literal string has no escapes: its text is always its bytes.
  Result<std::string_view> literal_string() {
    const std::size_t start = pos_;
    ++pos_;
    const std::size_t from = pos_;
    pos_ = plain_end('\'', false);
    if (at_end() || peek() == '\n' || peek() == '\r') return fail(start, "unterminated string");
    // The scan stops at a quote, a control or the end. The end and line breaks are ruled out
    // above, so whatever is left is a forbidden control.
    if (peek() != '\'') return fail("control character in a string");
    return text_.substr(from, pos_++ - from);
  }

  // A line break right after the opening delimiter is not part of the text.
  void skip_first_newline() {
    if (peek() == '\n') {
      ++pos_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
    }
  }

  Status multiline_byte(std::string& out) {
    // Line breaks are kept as written: CRLF stays two bytes in the text and is not reduced to LF.
    if (peek() == '\r') {
      if (peek(1) != '\n') return fail("control character in a string");
      out += "\r\n";
      pos_ += 2;
      return ok_status();
    }
    if (peek() == '\n') {
      out += '\n';
      ++pos_;
      return ok_status();
    }
    return text_byte(out);
  }

  // Up to two quotes may sit right before the closing three.
  bool closes(char quote, std::string& out) {
    // Fewer than three quotes in a row are not a delimiter, and the caller then reads them as
    // ordinary text.
    if (!(peek() == quote && peek(1) == quote && peek(2) == quote)) return false;
    // Five quotes at the end give a text ending in two quotes and then the delimiter. A sixth
    // would not be taken and is left for the caller of the string reader to reject.
    std::size_t extra = 0;
    while (extra < 2 && peek(3 + extra) == quote) ++extra;
    out.append(extra, quote);
    pos_ += 3 + extra;
    return true;
  }

  Result<std::string_view> multiline_basic_string() {
    const std::size_t start = pos_;
    pos_ += 3;
    skip_first_newline();
    std::string& out = scratch_;
    out.clear();
    for (;;) {
      if (at_end()) return fail(start, "unterminated string");
      // Tested before anything else is consumed, so a run of quotes is seen from its first one.
      if (closes('"', out)) return keep(out);
      if (peek() == '\\') {
        // A backslash ending a line removes the break and the blank space after it.
        std::size_t p = pos_ + 1;
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
        // If something other than a line break follows the blanks, the backslash is treated as a
        // normal escape; backslash and space then fails as an invalid one.
        if (p < text_.size() && (text_[p] == '\n' || (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n'))) {
          pos_ = p;
          // Goes on over further blank lines and indentation, up to the next visible byte or the
          // closing quotes.
          while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                               (peek() == '\r' && peek(1) == '\n'))) {
            pos_ += peek() == '\r' ? 2 : 1;
          }
          continue;
        }
        TM_TRY(escape(out));
        continue;
      }
      TM_TRY(multiline_byte(out));
    }
  }

  Result<std::string_view> multiline_literal_string() {
    const std::size_t start = pos_;
    pos_ += 3;
    skip_first_newline();
    std::string& out = scratch_;
    out.clear();
    for (;;) {
      if (at_end()) return fail(start, "unterminated string");
      // The text is copied even if it equals the input bytes, because it was gathered in the
      // shared buffer.
      if (closes('\'', out)) return keep(out);
      TM_TRY(multiline_byte(out));
    }
  }

  // --- numbers ------------------------------------------------------------
  // Digits of a base with single underscores between digits.
  static bool digits_ok(std::string_view digits, bool (*is_base_digit)(char)) {
    // With the last character known not to be an underscore, the look at digits[i + 1] below stays
    // in range. So 1_000 passes, while 1__0, _1 and 1_ do not.
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (digits[i] == '_') {
        if (digits[i + 1] == '_') return false;
      } else if (!is_base_digit(digits[i])) {
        return false;
      }
    }
    return true;
  }

  static std::string without_underscores(std::string_view digits) {
    std::string out;
    out.reserve(digits.size());
    for (char c : digits) {
      if (c != '_') out += c;
    }
    return out;
  }

  Result<Node> number() {
    const std::size_t start = pos_;
    while (!at_end() && (is_bare_key_char(peek()) || peek() == '+' || peek() == '.')) ++pos_;
    // The token takes in everything that could belong to a number, so 12abc is reported whole
    // instead of being read as 12 with leftovers.
    const std::string_view token = text_.substr(start, pos_ - start);
    auto invalid = [&]() { return fail(start, "invalid number " + quoted_form(token)); };
    std::string_view body = token;
    const bool signed_ = !body.empty() && (body[0] == '+' || body[0] == '-');
    const bool negative = signed_ && body[0] == '-';
    if (signed_) body.remove_prefix(1);
    // The exact comparison leaves longer words, such as infinity, to fail the digit checks further
    // down.
    if (body == "inf" || body == "nan") {
      Node node(Node::Kind::Float, start);
      node.text_ = token;
      double& number = node.payload_.number;
      number = body == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
      // Negation also sets the sign bit of a nan, so the sign written in the text is not lost.
      if (negative) number = -number;
      return node;
    }
    // Hexadecimal, octal and binary integers carry no sign.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      // The prefix test needs at least one character after the letter; a bare 0x falls through to
      // the decimal rules and fails there.
      if (signed_) return invalid();
      const char base_letter = body[1];
      const std::string_view digits = body.substr(2);
      bool (*check)(char) = base_letter == 'x'   ? +[](char c) { return is_hex(c); }
                            : base_letter == 'o' ? +[](char c) { return c >= '0' && c <= '7'; }
                                                 : +[](char c) { return c == '0' || c == '1'; };
      if (!digits_ok(digits, check)) return invalid();
      const std::string clean = without_underscores(digits);
      // Read as unsigned so that a value above the signed maximum is seen and refused.
      // 0x8000000000000000 fits 64 bits but must not turn into a negative number.
      std::uint64_t magnitude = 0;
      const int base = base_letter == 'x' ? 16 : base_letter == 'o' ? 8 : 2;
      const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), magnitude, base);
      if (result.ec != std::errc() || magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(start, "TOML integer is outside the signed 64-bit range");
      }
      Node node(Node::Kind::Integer, start);
      node.text_ = token;
      node.payload_.integer = static_cast<std::int64_t>(magnitude);
      return node;
    }
    // Decimal: an integer part without leading zeros, then an optional
    // fraction and exponent.
    std::size_t i = 0;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
    const std::string_view whole = body.substr(0, i);
    if (!digits_ok(whole, +[](char c) { return is_digit(c); })) return invalid();
    // Refuses 01 and 0_1, while 0 and 0.5 pass because their integer part is a single character.
    if (whole.size() > 1 && whole[0] == '0') return invalid();
    bool is_float = false;
    if (i < body.size() && body[i] == '.') {
      is_float = true;
      const std::size_t from = ++i;
      while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
      // A fraction needs a digit, so 1. is invalid; .5 has already failed for want of an integer
      // part.
      if (!digits_ok(body.substr(from, i - from), +[](char c) { return is_digit(c); })) return invalid();
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      is_float = true;
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      const std::size_t from = i;
      while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
      if (!digits_ok(body.substr(from, i - from), +[](char c) { return is_digit(c); })) return invalid();
    }
    // Anything left over, such as a second point in 1.2.3, makes the whole token invalid.
    if (i != body.size()) return invalid();
    // The digits as the conversions read them: most numbers have no
    // underscore and are read where they stand.
    const std::string_view digits = token[0] == '+' ? token.substr(1) : token;
    std::string cleaned;
    if (digits.find('_') != std::string_view::npos) cleaned = without_underscores(digits);
    const std::string_view clean = cleaned.empty() ? digits : std::string_view(cleaned);
    if (is_float) {
      Node node(Node::Kind::Float, start);
      node.text_ = token;
      double& number = node.payload_.number;
      const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), number);
      // On this error from_chars leaves the number unset, so strtod supplies the nearest result:
      // 1e400 becomes infinity and 1e-400 becomes zero. The copy gives strtod the terminating zero
      // it requires.
      if (result.ec == std::errc::result_out_of_range) {
        number = std::strtod(std::string(clean).c_str(), nullptr);
      } else if (result.ec != std::errc()) {
        return invalid();
      }
      return node;
    }
    Node node(Node::Kind::Integer, start);
    node.text_ = token;
    // The minus is converted together with the digits, so the smallest value,
    // -9223372036854775808, is read without overflow.
    const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), node.payload_.integer);
    if (result.ec != std::errc()) return fail(start, "TOML integer is outside the signed 64-bit range");
    return node;
  }

  // --- dates and times ----------------------------------------------------
  bool digits_at(std::size_t at, std::size_t count) const {
    // Positions count from the cursor. Past the end peek() gives a zero byte, which is no digit,
    // so a short text simply fails the test.
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_digit(peek(at + i))) return false;
    }
    return true;
  }
  bool looks_like_date() const { return digits_at(0, 4) && peek(4) == '-'; }
  bool looks_like_time() const { return digits_at(0, 2) && peek(2) == ':'; }

  // The caller must have checked the digits with digits_at(), since the text is read here without
  // a bounds or digit test.
  unsigned read_digits(std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + static_cast<unsigned>(text_[pos_ + i] - '0');
    pos_ += count;
    return value;
  }

  Status time_part(DateTime& dt, std::size_t start) {
    // The full shape is checked before any of it is consumed. Seconds are required, so 07:32 is an
    // error.
    if (!(digits_at(0, 2) && peek(2) == ':' && digits_at(3, 2) && peek(5) == ':' && digits_at(6, 2))) {
      return fail(start, "expected a time of day HH:MM:SS");
    }
    dt.hour = static_cast<std::uint8_t>(read_digits(2));
    ++pos_;
    dt.minute = static_cast<std::uint8_t>(read_digits(2));
    ++pos_;
    dt.second = static_cast<std::uint8_t>(read_digits(2));
    // A second of 60 is refused, so leap seconds cannot be written.
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return fail(start, "time of day out of range");
    dt.has_time = true;
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(peek())) return fail("expected digits after the decimal point of a time");
      while (is_digit(peek())) {
        // Nine digits fill the nanoseconds and further ones are dropped without rounding:
        // .1234567899 gives 123456789.
        if (dt.fraction_digits < 9) dt.nanosecond = dt.nanosecond * 10 + static_cast<std::uint32_t>(peek() - '0');
        ++dt.fraction_digits;
        ++pos_;
      }
      // Scales a shorter fraction up to nanoseconds: .5 is read as 5 with one digit, and eight
      // multiplications make it 500000000.
      for (std::uint32_t d = dt.fraction_digits; d < 9; ++d) dt.nanosecond *= 10;
    }
    return ok_status();
  }

  Result<Node> datetime() {
    const std::size_t start = pos_;
    DateTime dt;
    if (looks_like_date()) {
      if (!(digits_at(5, 2) && peek(7) == '-' && digits_at(8, 2))) return fail(start, "expected a date YYYY-MM-DD");
      dt.year = static_cast<std::int32_t>(read_digits(4));
      ++pos_;
      dt.month = static_cast<std::uint8_t>(read_digits(2));
      ++pos_;
      dt.day = static_cast<std::uint8_t>(read_digits(2));
      // The month is tested first, so days_in_month() is reached only with a month it can index.
      if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) {
        return fail(start, "date out of range");
      }
      dt.has_date = true;
      const char c = peek();
      const bool t = c == 'T' || c == 't';
      // A T commits to a time. After a space two digits and a colon must follow, so a date with
      // blanks and a comment after it stays a plain date.
      if (t || (c == ' ' && digits_at(1, 2) && peek(3) == ':')) {
        ++pos_;
        TM_TRY(time_part(dt, start));
        // An offset is looked for only after a date and a time. A Z after a lone time is caught by
        // the check on trailing characters below.
        if (peek() == 'Z' || peek() == 'z') {
          ++pos_;
          dt.has_offset = true;
        } else if (peek() == '+' || peek() == '-') {
          const bool west = peek() == '-';
          ++pos_;
          if (!(digits_at(0, 2) && peek(2) == ':' && digits_at(3, 2))) return fail(start, "expected an offset +HH:MM");
          const unsigned hours = read_digits(2);
          ++pos_;
          const unsigned minutes = read_digits(2);
          if (hours > 23 || minutes > 59) return fail(start, "offset out of range");
          dt.has_offset = true;
          // The sign applies to hours and minutes together: -05:30 gives -330.
          dt.offset_minutes = static_cast<std::int32_t>(hours * 60 + minutes) * (west ? -1 : 1);
        }
      }
    } else {
      TM_TRY(time_part(dt, start));
    }
    // A value must not run straight into more text. The message quotes what was read and the first
    // character that does not belong.
    if (!at_end() && (is_bare_key_char(peek()) || peek() == '.' || peek() == ':' || peek() == '+')) {
      return fail(start, "invalid date or time " + quoted_form(text_.substr(start, pos_ - start + 1)));
    }
    // The order of the tests matters: a value with an offset also has a date and a time, so the
    // most complete kind is tried first.
    Node node(dt.has_offset  ? Node::Kind::OffsetDateTime
              : dt.has_date && dt.has_time ? Node::Kind::LocalDateTime
              : dt.has_date  ? Node::Kind::LocalDate
                             : Node::Kind::LocalTime,
              start);
    node.payload_.datetime = dt;
    node.text_ = text_.substr(start, pos_ - start);
    return node;
  }

  std::string_view text_;
  std::pmr::memory_resource* arena_ = nullptr;
  // The decoded text of the string being read, kept once it is whole.
  std::string scratch_;
  // Shared by both header forms. Headers contain no values, so no nested key can overwrite it
  // while in use.
  std::vector<KeyPart> header_parts_;
  // Indexed by the depth of the table being filled; the inner vectors keep their capacity from key
  // to key.
  std::vector<std::vector<KeyPart>> key_parts_;
  std::size_t pos_ = 0;
  // Starts at 1, for the pairs before any header, because zero in a table's dotted_section_ means
  // it belongs to no section.
  std::uint32_t section_ = 1;
  // The table that plain key lines go to: the root at first, then the one the latest header named.
  Node* current_ = nullptr;
};

// The document keeps views into text for keys and values that needed no decoding, so the caller's
// bytes must outlive it.
Result<Document> parse(std::string_view text) {
  // Checking the encoding up front lets the parser go byte by byte and copy non-ASCII text without
  // looking at it again.
  if (const auto bad = unicode::first_invalid_utf8(text)) return Error(err::Codec{"toml", *bad, "input is not valid UTF-8"});
  return Parser(text).run();
}

}  // namespace tessmar::toml
