#include "engine/paste_verdict.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zd {
namespace {

// The text without its white space, which fields may change (a line edit turns line breaks into
// spaces, a rich field adds paragraph breaks).
icu::UnicodeString withoutWhiteSpace(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString out;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (!u_isUWhiteSpace(c)) out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

}  // namespace

bool PasteVerdict::fieldHoldsText(const std::string& before, const std::string& now, const std::string& text) {
    const icu::UnicodeString pasted = withoutWhiteSpace(text);
    const icu::UnicodeString field = withoutWhiteSpace(now);
    if (field.indexOf(pasted) >= 0) return true;
    // A field that shows the text in another form (typographic quotes, list marks) still grew by
    // as much; one that took only part of it grew by less.
    return field.countChar32() - withoutWhiteSpace(before).countChar32() >= pasted.countChar32();
}

PasteVerdict PasteVerdict::judge(const PasteEvidence& e) {
    using K = Kind;
    const bool fieldSeen = e.fieldBefore && e.fieldNow;
    // The field tells, where the tree shows it: changed by the whole text, or by part of it.
    if (fieldSeen && *e.fieldNow != *e.fieldBefore) {
        if (fieldHoldsText(*e.fieldBefore, *e.fieldNow, e.text)) return {K::arrived, {}};
        return {K::notArrived, "The field took only part of the text."};
    }
    const bool targetPending = !e.targetSettled;
    if (e.read) {
        // Where the field's text can be read, a read is not the paste: an application may still
        // be fetching the text when its first read shows (one that reads the offer in steps loses
        // the paste, or worse, when the clipboard changes under it), so only the field tells. It
        // has a while to show the text; one that does not, whether its tree stopped answering or
        // shows the field as it was, may still have it, so nothing is known.
        if (e.fieldBefore) {
            if (e.sinceFirstRead.value_or(e.sinceKeys) < arrivalWaitLimit) return {K::wait, {}};
            return {K::unknown, "The application read the text, but the field did not show it."};
        }
        // A read is the paste only where the focus is known to take text.
        switch (e.target) {
            case PasteTarget::noText:
                return {K::notArrived, "No text field had the keyboard focus."};
            case PasteTarget::textField:
            case PasteTarget::everyPaste:
                return {K::arrived, {}};
            case PasteTarget::unknown:
                if (targetPending) return {K::wait, {}};
                return {K::unknown, "The program cannot tell whether the application took the text."};
        }
    }
    if (e.changedByAnother) return {K::overwritten, "Another program changed the clipboard before the text was pasted."};
    if (!e.readsCounted) {
        // Only the field can tell, after a short while.
        if (e.sinceKeys < unreadableWait) return {K::wait, {}};
        if (e.target == PasteTarget::noText) return {K::notArrived, "No text field had the keyboard focus."};
        if (e.fieldBefore) {
            if (e.sinceKeys < arrivalWaitLimit) return {K::wait, {}};
            if (fieldSeen) return {K::notArrived, "The text did not appear in the field."};
            return {K::unknown, "The program cannot tell whether the application took the text."};
        }
        if (targetPending) return {K::wait, {}};
        return {K::unknown, "The program cannot tell whether the application took the text."};
    }
    if (e.targetGone) return {K::targetGone, "The window to paste into closed before it took the text."};
    // A stopped window reads once it runs again: its keys wait for it, and so does the decision.
    if (e.targetStopped) return {K::wait, {}};
    if (e.sinceKeys >= readWaitLimit) return {K::notArrived, "The application did not take the text."};
    return {K::wait, {}};
}

}  // namespace zd
