/*
 * Gives boxed values their equality, hashing, lookup and creation. Comparison starts at CFEqual,
 * which settles nulls and differing types before handing over to the object's own equals; arrays
 * and dictionaries call CFEqual again for what they hold, so nested values are compared by
 * content. The create functions wrap their input in shared pointers to const objects, which
 * callers share rather than copy.
 */
#include "Platform/Accessibility/CoreFoundation.h"

#include <functional>

namespace platform::ax {

bool CFEqual(const CFTypeRef& a, const CFTypeRef& b) {
  // Also covers two nulls, which count as equal; past the next line both are objects.
  if (a == b) return true;
  if (!a || !b) return false;
  // The equals overrides below cast `other` to their own class unchecked, so they rely on this
  // test having passed first.
  if (a->typeID() != b->typeID()) return false;
  return a->equals(*b);
}

std::size_t CFHash(const CFTypeRef& object) {
  return object ? object->hash() : 0;
}

CFTypeID CFGetTypeID(const CFTypeRef& object) {
  return object ? object->typeID() : 0;
}

CFTypeID CFStringGetTypeID() {
  return kCFStringTypeID;
}
CFTypeID CFNumberGetTypeID() {
  return kCFNumberTypeID;
}
CFTypeID CFBooleanGetTypeID() {
  return kCFBooleanTypeID;
}
CFTypeID CFArrayGetTypeID() {
  return kCFArrayTypeID;
}
CFTypeID CFDictionaryGetTypeID() {
  return kCFDictionaryTypeID;
}
CFTypeID CFDataGetTypeID() {
  return kCFDataTypeID;
}

bool StringObject::equals(const Object& other) const {
  return value_ == static_cast<const StringObject&>(other).value_;
}
std::size_t StringObject::hash() const {
  return std::hash<std::string>{}(value_);
}

bool NumberObject::equals(const Object& other) const {
  const auto& o = static_cast<const NumberObject&>(other);
  // Two integers compare as integers, since a double cannot tell 2^53 from 2^53 + 1. With a real
  // on either side both real_ fields are read, so an integer object has to keep its value there
  // too.
  return (isReal_ || o.isReal_) ? real_ == o.real_ : integer_ == o.integer_;
}
std::size_t NumberObject::hash() const {
  // Integers hash through double because equal objects need equal hashes: 3 and 3.0 both hash as
  // 3.0.
  return isReal_ ? std::hash<double>{}(real_) : std::hash<double>{}(static_cast<double>(integer_));
}

bool BooleanObject::equals(const Object& other) const {
  return value_ == static_cast<const BooleanObject&>(other).value_;
}

bool ArrayObject::equals(const Object& other) const {
  const auto& o = static_cast<const ArrayObject&>(other).items_;
  if (o.size() != items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (!CFEqual(items_[i], o[i])) return false;
  return true;
}

bool DictionaryObject::equals(const Object& other) const {
  const auto& o = static_cast<const DictionaryObject&>(other);
  if (o.entries_.size() != entries_.size()) return false;
  // Entry order does not matter, as each key is searched for in the other dictionary. That search
  // is linear, so two dictionaries of 100 entries may take up to 10,000 key comparisons.
  for (const auto& [k, v] : entries_)
    if (!CFEqual(o.lookup(k), v)) return false;
  return true;
}

CFTypeRef DictionaryObject::lookup(const CFTypeRef& key) const {
  // The first matching entry wins if a key occurs twice.
  for (const auto& [k, v] : entries_)
    if (CFEqual(k, key)) return v;
  return nullptr;
}

CFTypeRef DictionaryObject::lookup(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (auto s = cf_cast<StringObject>(k); s && s->value() == key) return v;
  return nullptr;
}

bool DataObject::equals(const Object& other) const {
  return bytes_ == static_cast<const DataObject&>(other).bytes_;
}
std::size_t DataObject::hash() const {
  // The view carries the length, so zero bytes inside the data are hashed too.
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

CFStringRef CFStringCreate(std::string_view utf8) {
  return std::make_shared<const StringObject>(std::string(utf8));
}
CFNumberRef CFNumberCreate(std::int64_t value) {
  return std::make_shared<const NumberObject>(value);
}
CFNumberRef CFNumberCreateReal(double value) {
  return std::make_shared<const NumberObject>(value);
}
const CFBooleanRef kCFBooleanTrue = std::make_shared<const BooleanObject>(true);
const CFBooleanRef kCFBooleanFalse = std::make_shared<const BooleanObject>(false);
CFBooleanRef CFBooleanCreate(bool value) {
  return value ? kCFBooleanTrue : kCFBooleanFalse;
}
CFArrayRef CFArrayCreate(std::vector<CFTypeRef> items) {
  return std::make_shared<const ArrayObject>(std::move(items));
}
CFDictionaryRef CFDictionaryCreate(DictionaryObject::Entries entries) {
  return std::make_shared<const DictionaryObject>(std::move(entries));
}
CFDataRef CFDataCreate(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const DataObject>(std::move(bytes));
}

std::optional<std::string> CFStringValue(const CFTypeRef& object) {
  if (auto s = cf_cast<StringObject>(object)) return s->value();
  return std::nullopt;
}

}  // namespace platform::ax
