/*
 * Walks a compiled selector list and answers false at the first list or entry that is flagged bad,
 * lacks a needed part or is of a kind not handled here. selectorListUsable() goes through the
 * members of a group and follows the chain of entries in each, entryUsable() judges a single
 * entry, and functionUsable() judges the argument of a functional pseudo-class. An argument that
 * is itself a list goes back into selectorListUsable() one level deeper, so nested lists are held
 * to the same rules.
 */
#include "controllers/scraper/common/detail/selector_check.hpp"

#include <mycss/an_plus_b.h>
#include <mycss/selectors/list.h>
#include <mycss/selectors/myosi.h>

namespace controllers::scraper::common::detail {
namespace {

bool functionUsable(const mycss_selectors_entry_t* entry, int depth) {
  switch (entry->sub_type) {
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NOT:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_HAS:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_MATCHES:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_CURRENT:
      // A missing argument arrives as null and fails the null test there. With the outermost list
      // at depth 0, a list at depth 16 still passes and one at depth 17 is refused.
      return selectorListUsable(static_cast<const mycss_selectors_list_t*>(entry->value),
                                depth + 1);
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_CHILD:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_LAST_CHILD:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_OF_TYPE:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_LAST_OF_TYPE: {
      const auto* nth = static_cast<const mycss_an_plus_b_entry_t*>(entry->value);
      if (nth == nullptr || nth->is_broken) return false;
      // A plain "2n+1" carries no "of" list, so null is fine here, unlike for the list arguments
      // above.
      return nth->of == nullptr || selectorListUsable(nth->of, depth + 1);
    }
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_CONTAINS:
    case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_LANG:
      return entry->value != nullptr;
    default:
      return false;  // unknown, or not implemented by the finder
  }
}

bool entryUsable(const mycss_selectors_entry_t* entry, int depth) {
  if ((entry->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD) != 0) return false;
  switch (entry->type) {
    case MyCSS_SELECTORS_TYPE_ELEMENT:
    case MyCSS_SELECTORS_TYPE_ID:
    case MyCSS_SELECTORS_TYPE_CLASS:
    case MyCSS_SELECTORS_TYPE_ATTRIBUTE:
      return entry->key != nullptr;
    case MyCSS_SELECTORS_TYPE_PSEUDO_CLASS:
      return entry->sub_type != MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_UNKNOWN &&
             entry->sub_type != MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_UNDEF;
    case MyCSS_SELECTORS_TYPE_PSEUDO_CLASS_FUNCTION:
      return functionUsable(entry, depth);
    case MyCSS_SELECTORS_TYPE_PSEUDO_ELEMENT:
      return true;  // matches no element
    default:
      return false;
  }
}

}  // namespace

bool selectorListUsable(const mycss_selectors_list* list, int depth) {
  if (list == nullptr || depth > kMaxSelectorNesting) return false;
  if ((list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD) != 0) return false;
  if (list->entries_list_length == 0) return false;
  for (std::size_t i = 0; i < list->entries_list_length; ++i) {
    const mycss_selectors_entry_t* first = list->entries_list[i].entry;
    if (first == nullptr) return false;
    // One unusable entry rejects the whole group, not just the member it stands in.
    for (const mycss_selectors_entry_t* e = first; e != nullptr; e = e->next) {
      if (!entryUsable(e, depth)) return false;
    }
  }
  return true;
}

}  // namespace controllers::scraper::common::detail
