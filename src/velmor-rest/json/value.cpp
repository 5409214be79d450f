/*
 * Copies, assigns, compares, destroys and prints trees of JSON values without recursing into them:
 * nodes still to be handled wait in a heap vector, so deep nesting costs heap memory and not call
 * stack. Set keeps an object's members sorted with each key once, and Find and operator== depend
 * on that order. The members vector can also be filled directly, so printing does not trust the
 * order; it asks RepairedOrder for a sorted view first. That view is shared with the JSON writer,
 * which keeps both outputs in the same member order.
 */
#include "velmor-rest/json/value.hpp"

#include <algorithm>

#include "velmor-rest/json/detail/number.hpp"
#include "velmor-rest/json/detail/value_order.hpp"

namespace velmor_rest::json {
namespace {

// Looks at the vectors and not at kind, so children are found even in a value whose kind does not
// call for them.
bool HasChildren(const Value& v) noexcept { return !v.items.empty() || !v.members.empty(); }

// Moves the children that have children of their own out to pending; the rest die here.
void Detach(Value& v, std::vector<Value>& pending) {
  for (Value& c : v.items) {
    if (HasChildren(c)) pending.push_back(std::move(c));
  }
  // Values moved to pending are empty by now and the others never had children, so each destructor
  // run by this clear returns at its first test instead of recursing.
  v.items.clear();
  for (Value::Member& m : v.members) {
    if (HasChildren(m.second)) pending.push_back(std::move(m.second));
  }
  v.members.clear();
}

void CopyScalars(Value& dst, const Value& src) {
  dst.kind = src.kind;
  dst.boolean = src.boolean;
  dst.number = src.number;
  dst.text = src.text;
}

}  // namespace

Value::Value(const Value& other) {
  // Each pair is a destination node, still default-constructed, and the source node to fill it
  // from. The order of the work does not matter, because a pair carries its own destination.
  std::vector<std::pair<Value*, const Value*>> work{{this, &other}};
  while (!work.empty()) {
    auto [dst, src] = work.back();
    work.pop_back();
    CopyScalars(*dst, *src);
    // Sized before the children are queued, so the queued addresses stay valid.
    dst->items.resize(src->items.size());
    for (std::size_t i = 0; i < src->items.size(); ++i) {
      work.emplace_back(&dst->items[i], &src->items[i]);
    }
    // Without this reserve, a later emplace_back could reallocate members and leave the addresses
    // already queued for earlier members dangling.
    dst->members.reserve(src->members.size());
    for (const Member& m : src->members) {
      dst->members.emplace_back(m.first, Value{});
      work.emplace_back(&dst->members.back().second, &m.second);
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is complete before anything here changes, so an allocation failure leaves this
    // value as it was, and other may even be a node inside this tree.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Taking the present contents into old keeps them alive until the end of this block. In v =
    // std::move(v.items[0]), other lives in the buffer that old now owns, so it can still be read
    // below. The old tree is then released through the non-recursive destructor.
    Value old(std::move(*this));
    kind = other.kind;
    boolean = other.boolean;
    number = other.number;
    text = std::move(other.text);
    items = std::move(other.items);
    members = std::move(other.members);
  }
  return *this;
}

Value::~Value() {
  // Besides being the quick way out for scalars, this ends the recursion: nodes emptied by Detach
  // come through here when they die.
  if (!HasChildren(*this)) return;
  std::vector<Value> pending;
  Detach(*this, pending);
  while (!pending.empty()) {
    // The node is moved out first because Detach pushes onto pending, which may reallocate. For
    // [[1,2],3], the inner list goes to pending and 3 dies at once; then the inner list is emptied
    // in turn.
    Value v = std::move(pending.back());
    pending.pop_back();
    Detach(v, pending);
  }
}

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::Number(double d) {
  Value v;
  v.kind = Kind::Number;
  v.number = d;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> elements) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(elements);
  return v;
}

Value Value::Object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

void Value::Set(std::string key, Value v) {
  if (kind == Kind::Null) kind = Kind::Object;
  // Finds the first member whose key is not less than key: either the match or the place to
  // insert. With keys a and c, setting b stops at c and inserts before it.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members.end() && it->first == key) {
    it->second = std::move(v);
  } else {
    // Inserting shifts later members or reallocates, so pointers from an earlier Find must not be
    // used after a new key is added.
    members.emplace(it, std::move(key), std::move(v));
  }
}

// Binary search, so it is only right while members is sorted. A value without members, such as a
// scalar, gives nullptr.
const Value* Value::Find(std::string_view key) const {
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it != members.end() && it->first == key) return &it->second;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Equal sizes are established here so that the loops below can index both sides with the
    // bounds of x.
    if (x->kind != y->kind || x->items.size() != y->items.size() ||
        x->members.size() != y->members.size()) {
      return false;
    }
    switch (x->kind) {
      case Value::Kind::Bool:
        if (x->boolean != y->boolean) return false;
        break;
      case Value::Kind::Number:
        // NaN differs from itself, so a tree holding one is unequal even to its own copy, while
        // 0.0 equals -0.0.
        if (x->number != y->number) return false;
        break;
      case Value::Kind::String:
        if (x->text != y->text) return false;
        break;
      default:
        break;
    }
    for (std::size_t i = 0; i < x->items.size(); ++i) work.emplace_back(&x->items[i], &y->items[i]);
    for (std::size_t i = 0; i < x->members.size(); ++i) {
      // Keys are compared position by position, which works because both sides are sorted; the
      // same members in another order count as different.
      if (x->members[i].first != y->members[i].first) return false;
      work.emplace_back(&x->members[i].second, &y->members[i].second);
    }
  }
  return true;
}

namespace detail {

// Returns the members sorted and with repeated keys reduced to the last one, or an empty vector
// when members is already in order. Callers read empty as "use members directly". That is
// unambiguous, since a disordered object has at least two members and so leaves at least one
// entry.
std::vector<const Value::Member*> RepairedOrder(const Value& object) {
  const auto& m = object.members;
  bool ordered = true;
  // The comparison is strict, so a repeated key counts as disorder too.
  for (std::size_t i = 1; i < m.size() && ordered; ++i) ordered = m[i - 1].first < m[i].first;
  if (ordered) return {};
  std::vector<const Value::Member*> order;
  order.reserve(m.size());
  for (const Value::Member& member : m) order.push_back(&member);
  // Stability keeps equal keys in their original sequence, which lets the loop below treat the
  // last of a run as the latest.
  std::stable_sort(order.begin(), order.end(), [](const Value::Member* a, const Value::Member* b) {
    return a->first < b->first;
  });
  std::size_t w = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Skips an entry when the next has the same key. Keys b, a, b sort to a, b, b; the first b is
    // dropped and the result is a and the later b.
    if (i + 1 < order.size() && order[i]->first == order[i + 1]->first) continue;
    order[w++] = order[i];
  }
  order.resize(w);
  return order;
}

}  // namespace detail

std::string PrintValue(const Value& value) {
  struct Frame {
    const Value* v;
    std::vector<const Value::Member*> order;
    std::size_t i = 0;
  };
  std::string out;
  std::vector<Frame> stack;
  // Writes a scalar completely, but for a container only the opening text; the loop below then
  // produces its children and the closing bracket.
  auto print = [&](const Value& v) {
    switch (v.kind) {
      case Value::Kind::Null:
        out += "<nil>";
        return;
      case Value::Kind::Bool:
        out += v.boolean ? "true" : "false";
        return;
      case Value::Kind::Number:
        detail::AppendPrintedFloat64(out, v.number);
        return;
      case Value::Kind::String:
        out += v.text;
        return;
      case Value::Kind::Array:
        out += '[';
        stack.push_back({&v, {}, 0});
        return;
      case Value::Kind::Object:
        out += "map[";
        stack.push_back({&v, detail::RepairedOrder(v), 0});
        return;
    }
  };
  print(value);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool array = f.v->kind == Value::Kind::Array;
    const std::size_t count =
        array ? f.v->items.size() : (f.order.empty() ? f.v->members.size() : f.order.size());
    // An empty container reaches this on its first turn, giving "[]" or "map[]".
    if (f.i == count) {
      out += ']';
      stack.pop_back();
      continue;
    }
    if (f.i != 0) out += ' ';
    const Value* child = nullptr;
    if (array) {
      child = &f.v->items[f.i];
    } else {
      const Value::Member& m = f.order.empty() ? f.v->members[f.i] : *f.order[f.i];
      out += m.first;
      out += ':';
      child = &m.second;
    }
    // Advanced before the child is printed, because a push onto the stack can move the frames and
    // invalidate f.
    ++f.i;
    print(*child);  // may grow the stack: f is not used after this
  }
  return out;
}

}  // namespace velmor_rest::json
