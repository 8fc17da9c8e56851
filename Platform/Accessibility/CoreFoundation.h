/*
 * Gives the accessibility code a family of immutable values held through shared pointers to const.
 * The create functions hand out typed references, which convert implicitly to CFTypeRef so that
 * arrays and dictionaries can mix types; cf_cast goes the other way. Equality and hashing are
 * virtual, with CFEqual and CFHash as the entry points for untyped references. A caller has to
 * compare type ids before it calls equals, and hash has to agree with equals, or the container
 * functors at the end stop working.
 */
#pragma once

// A small stand-in for the Core Foundation object model that the accessibility interface speaks:
// reference-counted immutable values with a type id, equality and hashing. Ownership is carried by
// std::shared_ptr, so "Copy" results belong to the caller without explicit release.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ax {

using CFTypeID = unsigned long;
using CFIndex = std::int64_t;

class Object {
 public:
  virtual ~Object() = default;
  virtual CFTypeID typeID() const = 0;
  // Called only with an object of the same type id.
  virtual bool equals(const Object& other) const = 0;
  // Objects that compare equal must return the same hash; unequal ones may collide, and several
  // classes below accept many collisions for a cheap answer.
  virtual std::size_t hash() const = 0;
};

using CFTypeRef = std::shared_ptr<const Object>;

bool CFEqual(const CFTypeRef& a, const CFTypeRef& b);
std::size_t CFHash(const CFTypeRef& object);
CFTypeID CFGetTypeID(const CFTypeRef& object);  // 0 for null

// Type ids are fixed small numbers so that mocks and tests can name them.
enum : CFTypeID {
  // The ids must stay distinct, because matching ids are what permits a call to equals.
  kCFStringTypeID = 7,
  kCFNumberTypeID = 22,
  kCFBooleanTypeID = 21,
  kCFArrayTypeID = 19,
  kCFDictionaryTypeID = 18,
  kCFDataTypeID = 20,
  kAXUIElementTypeID = 100,
  kAXValueTypeID = 101,
  kAXObserverTypeID = 102,
  kCFRunLoopSourceTypeID = 103,
};

CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFDataGetTypeID();

class StringObject final : public Object {
 public:
  explicit StringObject(std::string utf8) : value_(std::move(utf8)) {}
  CFTypeID typeID() const override { return kCFStringTypeID; }
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  // The reference lives as long as this object, so a caller keeps a CFStringRef, or a container
  // holding one, while it uses the text.
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

class NumberObject final : public Object {
 public:
  // Both forms are stored, so either accessor answers without converting. Above 2^53 the double
  // may round: 9007199254740993 reads back from real() as 9007199254740992.
  explicit NumberObject(std::int64_t v)
      : integer_(v), real_(static_cast<double>(v)), isReal_(false) {}
  // The integer form drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. The value has
  // to fit in 64 bits once truncated, since the cast is undefined otherwise.
  explicit NumberObject(double v)
      : integer_(static_cast<std::int64_t>(v)), real_(v), isReal_(true) {}
  CFTypeID typeID() const override { return kCFNumberTypeID; }
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  bool isReal() const { return isReal_; }

 private:
  std::int64_t integer_;
  double real_;
  bool isReal_;
};

class BooleanObject final : public Object {
 public:
  explicit BooleanObject(bool v) : value_(v) {}
  CFTypeID typeID() const override { return kCFBooleanTypeID; }
  bool equals(const Object& other) const override;
  std::size_t hash() const override { return value_ ? 1 : 0; }
  bool value() const { return value_; }

 private:
  bool value_;
};

class ArrayObject final : public Object {
 public:
  explicit ArrayObject(std::vector<CFTypeRef> items) : items_(std::move(items)) {}
  CFTypeID typeID() const override { return kCFArrayTypeID; }
  bool equals(const Object& other) const override;
  // Two arrays of three items share a hash whatever they hold, so equals does the real work in a
  // hashed container.
  std::size_t hash() const override { return items_.size(); }
  const std::vector<CFTypeRef>& items() const { return items_; }

 private:
  std::vector<CFTypeRef> items_;
};

class DictionaryObject final : public Object {
 public:
  using Entries = std::vector<std::pair<CFTypeRef, CFTypeRef>>;
  // Pairs stay in the order given and duplicate keys are not removed here.
  explicit DictionaryObject(Entries entries) : entries_(std::move(entries)) {}
  CFTypeID typeID() const override { return kCFDictionaryTypeID; }
  bool equals(const Object& other) const override;
  // The count does not depend on the order of the entries, so the same pairs stored in another
  // order hash alike.
  std::size_t hash() const override { return entries_.size(); }
  const Entries& entries() const { return entries_; }
  CFTypeRef lookup(const CFTypeRef& key) const;
  CFTypeRef lookup(std::string_view key) const;

 private:
  Entries entries_;
};

class DataObject final : public Object {
 public:
  explicit DataObject(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  CFTypeID typeID() const override { return kCFDataTypeID; }
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

using CFStringRef = std::shared_ptr<const StringObject>;
using CFNumberRef = std::shared_ptr<const NumberObject>;
using CFBooleanRef = std::shared_ptr<const BooleanObject>;
using CFArrayRef = std::shared_ptr<const ArrayObject>;
using CFDictionaryRef = std::shared_ptr<const DictionaryObject>;
using CFDataRef = std::shared_ptr<const DataObject>;

CFStringRef CFStringCreate(std::string_view utf8);
CFNumberRef CFNumberCreate(std::int64_t value);
CFNumberRef CFNumberCreateReal(double value);
CFBooleanRef CFBooleanCreate(bool value);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFArrayRef CFArrayCreate(std::vector<CFTypeRef> items);
CFDictionaryRef CFDictionaryCreate(DictionaryObject::Entries entries);
CFDataRef CFDataCreate(std::vector<std::uint8_t> bytes);

// Checked downcasts: null when the object is of another type.
template <class T>
std::shared_ptr<const T> cf_cast(const CFTypeRef& object) {
  // The result shares ownership with the argument. A null argument also gives null, so one check
  // covers both a missing and a mistyped value.
  return std::dynamic_pointer_cast<const T>(object);
}

std::optional<std::string> CFStringValue(const CFTypeRef& object);

// Goes together with CFTypeRefEqual: a hashed container needs both to judge by the same notion of
// equality.
struct CFTypeRefHash {
  std::size_t operator()(const CFTypeRef& o) const { return CFHash(o); }
};
struct CFTypeRefEqual {
  bool operator()(const CFTypeRef& a, const CFTypeRef& b) const { return CFEqual(a, b); }
};

}  // namespace platform::ax
