// The cache query's answer holds every object of an application; it is read straight from the
// message's bytes, which must give what its fields say, whatever their lengths and alignment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Accessibility/Internal/CacheItems.h"

namespace {

using platform::ax::detail::CacheItem;
using platform::ax::detail::cutTitle;
using platform::ax::detail::kMaxTitleBytes;
using platform::ax::detail::Message;
using platform::ax::detail::ObjectPath;
using platform::ax::detail::readCacheItems;

// One object of a made-up answer. `expected` is both sent and compared; the interfaces and state
// words are sent raw and come back only as `hasAction` and `states`, which each test must set to
// match. The application, index and description are never compared: they are there to be stepped
// over correctly.
struct Item {
  CacheItem expected;
  ObjectPath application;
  std::int32_t index = 0;
  std::vector<std::string> interfaces;
  std::string description;
  std::vector<std::uint32_t> stateWords;
};

// Appends one "(so)" pair, a bus name and an object path. libdbus takes the address of a char
// pointer for strings, hence the local variables.
void appendRef(DBusMessageIter& into, const ObjectPath& ref) {
  DBusMessageIter s;
  dbus_message_iter_open_container(&into, DBUS_TYPE_STRUCT, nullptr, &s);
  const char* bus = ref.bus.c_str();
  const char* path = ref.path.c_str();
  dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &bus);
  dbus_message_iter_append_basic(&s, DBUS_TYPE_OBJECT_PATH, &path);
  dbus_message_iter_close_container(&into, &s);
}

// A GetItems answer as the toolkit's bridge sends it.
Message cacheAnswer(const std::vector<Item>& items) {
  Message m(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  DBusMessageIter body, array;
  dbus_message_iter_init_append(m.get(), &body);
  // Three references, index, child count, interfaces, name, role, description, state words: the
  // appends below must keep this order and these types.
  dbus_message_iter_open_container(&body, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", &array);
  for (const Item& item : items) {
    DBusMessageIter s, list;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &s);
    appendRef(s, item.expected.ref);
    appendRef(s, item.application);
    appendRef(s, item.expected.parent);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &item.index);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &item.expected.childCount);
    // `list` serves both arrays in turn, so this one must be closed before the state words open
    // theirs. With no interfaces the array is still written, with length zero.
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "s", &list);
    for (const std::string& name : item.interfaces) {
      const char* text = name.c_str();
      dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
    }
    dbus_message_iter_close_container(&s, &list);
    const char* name = item.expected.name.c_str();
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &item.expected.role);
    const char* description = item.description.c_str();
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &description);
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "u", &list);
    for (std::uint32_t word : item.stateWords)
      dbus_message_iter_append_basic(&list, DBUS_TYPE_UINT32, &word);
    dbus_message_iter_close_container(&s, &list);
    dbus_message_iter_close_container(&array, &s);
  }
  dbus_message_iter_close_container(&body, &array);
  return m;
}

// Nine items go out in one message, so a field misread in one also throws off what is read after
// it.
TEST(CacheItems, EveryFieldIsReadWhateverItsLengthAndAlignment) {
  const ObjectPath app{":1.42", "/org/a11y/atspi/accessible/root"};
  std::vector<Item> items;
  // Strings of every length modulo 8 shift everything after them.
  for (int n = 0; n < 9; ++n) {
    Item item;
    item.expected.ref = {":1.42", "/org/a11y/atspi/accessible/" + std::string(n + 1u, '7')};
    item.expected.parent = {":1.42", n == 0 ? "/org/a11y/atspi/null"
                                            : "/org/a11y/atspi/accessible/" + std::string(n, '5')};
    // A negative child count must come through as it was sent.
    item.expected.childCount = n == 3 ? -1 : n;
    // Odd items end in a three-byte character, so the name's byte length runs 0, 4, 2, 6, 4, 8, 6,
    // 10, 8.
    item.expected.name =
        std::string(static_cast<std::size_t>(n), 'x') + (n % 2 ? "\xE2\x80\xA6" : "");
    item.expected.role = 33 + static_cast<std::uint32_t>(n);
    item.application = app;
    item.index = n - 1;
    // Shrinks from 7 bytes to 0 as n goes from 0 to 7, then starts again at 7, so that it varies
    // differently from the name.
    item.description = std::string(static_cast<std::size_t>(7 - n % 8), 'd');
    switch (n % 4) {
      case 0:
        item.interfaces = {};
        break;
      case 1:
        item.interfaces = {"org.a11y.atspi.Accessible", "org.a11y.atspi.Component"};
        break;
      case 2:
        item.interfaces = {"org.a11y.atspi.Accessible", "org.a11y.atspi.Action",
                           "org.a11y.atspi.Component"};
        break;
      case 3:
        item.interfaces = {"org.a11y.atspi.Action"};
        break;
    }
    // Cases 2 and 3 of the switch are the ones that list the Action interface, once between others
    // and once alone.
    item.expected.hasAction = n % 4 >= 2;
    // Words past the second are not states this system knows.
    const std::vector<std::uint32_t> words[] = {{}, {0x80000001u}, {0x10u, 0x3u}, {1, 2, 0xFFu}};
    item.stateWords = words[n % 4];
    // The first word is the low half and the second the high half: {0x10, 0x3} gives 0x300000010.
    // A missing word counts as zero, and {1, 2, 0xFF} gives 0x200000001 with the third left out.
    const std::uint64_t states[] = {0, 0x80000001u, 0x300000010ull, 0x200000001ull};
    item.expected.states = states[n % 4];
    items.push_back(item);
  }
  const auto read = readCacheItems(cacheAnswer(items).get());
  ASSERT_TRUE(read);
  // Fatal on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(read->size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const CacheItem& want = items[i].expected;
    const CacheItem& got = (*read)[i];
    EXPECT_EQ(got.ref, want.ref);
    EXPECT_EQ(got.parent, want.parent);
    EXPECT_EQ(got.childCount, want.childCount);
    EXPECT_EQ(got.hasAction, want.hasAction);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.role, want.role);
    EXPECT_EQ(got.states, want.states);
  }
}

// A title longer than real menus show is kept cut, at a character, and marked: the reader holds
// each title several times over, and an application may send 64 KiB for every one.
TEST(CacheItems, ALongTitleIsKeptCutAtACharacterAndMarked) {
  const std::string euro = "\u20AC";  // three bytes
  // Also three bytes, so a cut title has kMaxTitleBytes - 3 bytes left for its own text.
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string title;
    std::string kept;
  };
  // A title of exactly the limit stays whole; one byte more costs four, to make room for the mark.
  // With 4 or 5 bytes fewer than the limit before the euro sign, the cut falls after its first or
  // second byte; with 3 fewer, right before it. With 6 fewer it ends exactly at the cut, so it
  // stays and the result fills the limit.
  const Case cases[] = {
      {std::string(kMaxTitleBytes, 'x'), std::string(kMaxTitleBytes, 'x')},
      {std::string(kMaxTitleBytes + 1, 'x'), std::string(kMaxTitleBytes - 3, 'x') + ellipsis},
      {std::string(64 * 1024, 'x'), std::string(kMaxTitleBytes - 3, 'x') + ellipsis},
      // The character at the cut is left out whole, whichever of its bytes the cut meets.
      {std::string(kMaxTitleBytes - 4, 'x') + euro + std::string(10, 'y'),
       std::string(kMaxTitleBytes - 4, 'x') + ellipsis},
      {std::string(kMaxTitleBytes - 5, 'x') + euro + std::string(10, 'y'),
       std::string(kMaxTitleBytes - 5, 'x') + ellipsis},
      {std::string(kMaxTitleBytes - 3, 'x') + euro + std::string(10, 'y'),
       std::string(kMaxTitleBytes - 3, 'x') + ellipsis},
      {std::string(kMaxTitleBytes - 6, 'x') + euro + std::string(10, 'y'),
       std::string(kMaxTitleBytes - 6, 'x') + euro + ellipsis},
  };
  std::vector<Item> items;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.size());
    // cutTitle() works in place, so it gets a copy: the uncut title is still needed for the
    // message below.
    std::string title = c.title;
    cutTitle(title);
    EXPECT_EQ(title, c.kept);
    EXPECT_LE(title.size(), kMaxTitleBytes);
    Item item;
    // The size before the push is the item's own index, which gives each a path of its own:
    // /item0, /item1 and so on.
    item.expected.ref = {":1.42", "/item" + std::to_string(items.size())};
    item.expected.parent = {":1.42", "/org/a11y/atspi/null"};
    item.application = {":1.42", "/org/a11y/atspi/accessible/root"};
    item.expected.name = c.title;
    items.push_back(item);
  }
  // The cache query's titles are kept the same way.
  const auto read = readCacheItems(cacheAnswer(items).get());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), std::size(cases));
  // Items come back in the order they were sent, so the index alone pairs each with its case.
  for (std::size_t i = 0; i < read->size(); ++i) EXPECT_EQ((*read)[i].name, cases[i].kept) << i;
}

// Tells an answer with no objects, which is a list of length zero, from an answer that cannot be
// read, which is no list at all.
TEST(CacheItems, AnEmptyCacheIsReadAndAnotherFormIsNot) {
  const auto empty = readCacheItems(cacheAnswer({}).get());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Older bridges answered without the index in parent: not this form.
  Message other(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  DBusMessageIter body, array;
  dbus_message_iter_init_append(other.get(), &body);
  // One "i" fewer than the form cacheAnswer() writes. The array is empty here too, so the
  // signature alone must get it refused.
  dbus_message_iter_open_container(&body, DBUS_TYPE_ARRAY, "((so)(so)(so)iassusau)", &array);
  dbus_message_iter_close_container(&body, &array);
  EXPECT_FALSE(readCacheItems(other.get()));
  // A null message is refused in the same way.
  EXPECT_FALSE(readCacheItems(nullptr));
}

}  // namespace
