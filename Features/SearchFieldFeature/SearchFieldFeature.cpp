/*
 * Turns what the search field's view reports into delegate actions for the root feature. Edits are
 * trimmed and compared with the accepted query, and commands go through delegateFor, which maps
 * them to key events, cancel, return or a cleared scope. The reducer itself changes only
 * shouldFocus; the query in the state stays as it was until the root feature writes it. Texts
 * compare by canonical equivalence throughout, both in the reducer and in the equality operators.
 */
#include "Features/SearchFieldFeature/SearchFieldFeature.h"

#include "Platform/Foundation/Overloaded.h"
#include "Platform/Foundation/Unicode.h"

namespace Tavrel {

namespace {

using Selector = SearchFieldFeature::Selector;
using Delegate = SearchFieldFeature::DelegateAction;
using QuorKit::NSEventValue;
namespace Flags = QuorKit::NSEventModifierFlags;

// Option stands for the "to the end" and "by word" forms of the arrows.
std::optional<Delegate> delegateFor(Selector selector, bool queryIsEmpty) {
  // Navigation leaves as a key event that the result list can perform: moveToEnd becomes Down with
  // option, while scrollToEndOfDocument becomes the End key.
  switch (selector) {
    case Selector::cancel:
      return Delegate{Delegate::DidPerformCancel{}};
    case Selector::insertNewline:
      return Delegate{Delegate::DidPressReturn{}};
    case Selector::moveDown:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::downArrow(0)}};
    case Selector::moveUp:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::upArrow(0)}};
    case Selector::moveToBeginning:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::upArrow(Flags::option)}};
    case Selector::moveToEnd:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::downArrow(Flags::option)}};
    case Selector::moveLeft:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::leftArrow(0)}};
    case Selector::moveRight:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::rightArrow(0)}};
    case Selector::moveWordRight:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::rightArrow(Flags::option)}};
    case Selector::moveWordLeft:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::leftArrow(Flags::option)}};
    case Selector::scrollPageUp:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::pageUp()}};
    case Selector::scrollPageDown:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::pageDown()}};
    case Selector::scrollToBeginningOfDocument:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::home()}};
    case Selector::scrollToEndOfDocument:
      return Delegate{Delegate::DidPerformKeyAction{NSEventValue::end()}};
    case Selector::deleteBackward:
    case Selector::deleteToBeginningOfLine:
      // Seen before the deletion happens: only a deletion in an already empty field leaves the
      // scope.
      if (queryIsEmpty) return Delegate{Delegate::DidClearScope{}};
      return std::nullopt;
  }
  // Reached only by a value that matches no enumerator, since every case above returns.
  return std::nullopt;
}

}  // namespace

bool operator==(const SearchFieldFeature::State::AppInfo& a,
                const SearchFieldFeature::State::AppInfo& b) {
  // Presence is compared first, so b.name is dereferenced only when both names exist; two missing
  // names are equal.
  const bool namesEqual = a.name.has_value() == b.name.has_value() &&
                          (!a.name || platform::unicode::canonicallyEqual(*a.name, *b.name));
  return namesEqual && a.bundleURL == b.bundleURL;
}

// An é stored as one code point equals an e followed by a combining accent, so a mere change of
// normal form does not count as a new state.
bool operator==(const SearchFieldFeature::State& a, const SearchFieldFeature::State& b) {
  return platform::unicode::canonicallyEqual(a.query, b.query) && a.shouldFocus == b.shouldFocus &&
         a.appInfo == b.appInfo &&
         platform::unicode::canonicallyEqual(a.scopeLabel, b.scopeLabel) &&
         a.scopeLabelColor == b.scopeLabelColor && a.browsingMode == b.browsingMode;
}

bool operator==(const SearchFieldFeature::ViewAction::DidChangeText& a,
                const SearchFieldFeature::ViewAction::DidChangeText& b) {
  return platform::unicode::canonicallyEqual(a.query, b.query);
}

bool operator==(const SearchFieldFeature::DelegateAction::DidChangeText& a,
                const SearchFieldFeature::DelegateAction::DidChangeText& b) {
  return platform::unicode::canonicallyEqual(a.query, b.query);
}

QuorKit::NSImageDescriptor SearchFieldFeature::State::appIcon() const {
  using D = QuorKit::NSImageDescriptor;
  // Only bundleURL decides: a target that has a name but no bundleURL still gets the generic icon.
  if (appInfo.bundleURL) return D(D::Value(D::Path{appInfo.bundleURL->string()}));
  return D(D::Value(D::ContentType{"application/x-desktop"}));
}

platform::Effect<SearchFieldFeature::Action> SearchFieldFeature::reduce(State& state,
                                                                        const Action& action) {
  using Effect = platform::Effect<Action>;
  const auto* view = std::get_if<View>(&action.value);
  // Returning here also keeps the delegate actions sent below from being handled a second time by
  // this reducer.
  if (view == nullptr) return Effect::none();  // delegate actions are the root feature's

  return std::visit(
      platform::Overloaded{
          [&state](const ViewAction::DidChangeText& a) -> Effect {
            const std::string trimmed(platform::unicode::trimmedWhitespaceAndNewlines(a.query));
            // With "save" accepted, typing a space after it gives "save" again once trimmed, and
            // nothing is sent. The same check stops an edit that merely repeats the accepted
            // query.
            if (platform::unicode::canonicallyEqual(trimmed, state.query)) return Effect::none();
            return Effect::send(delegate(DelegateAction::DidChangeText{trimmed}));
          },
          [&state](const ViewAction::DidPerformSelector& a) -> Effect {
            // Emptiness is judged by the accepted query in the state, as the action carries no
            // text of its own.
            auto d = delegateFor(a.selector, state.query.empty());
            // Inside this member function Delegate means the feature's wrapper struct, which hides
            // the file's alias of the same name, so the DelegateAction is wrapped here.
            return d ? Effect::send(Delegate{std::move(*d)}) : Effect::none();
          },
          [&state](const ViewAction::DidFocus&) -> Effect {
            // The request is used up once the field has the focus; left at true, a later request
            // would be no change and observers of the value would not see it.
            state.shouldFocus = false;
            return Effect::none();
          },
          [](const ViewAction::DidClearScope&) -> Effect {
            return Effect::send(delegate(DelegateAction::DidClearScope{}));
          },
      },
      view->action.value);
}

}  // namespace Tavrel
