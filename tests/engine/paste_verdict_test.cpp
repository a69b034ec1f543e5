/*
 * Drives PasteVerdict::judge through a table of evidence rows, one parameterised test per row.
 * Each test builds the shared starting evidence, lets the row's function overwrite what its case
 * needs, judges it, and checks both the verdict kind and whether a reason was given. The rows are
 * grouped by which evidence the tests expect to decide: first the field's text, then a read
 * weighed against what the focus is known to take, then the lack of a read, then clipboards that
 * cannot count reads. Several rows sit exactly on a wait limit, which pins down that reaching a
 * limit already counts as past it.
 */
#include "engine/paste_verdict.h"

#include <gtest/gtest.h>

#include "support/row_name.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using K = PasteVerdict::Kind;
using T = PasteTarget;

// One paste's evidence and the decision it must lead to. Every row starts from "Hello there."
// pasted into a target whose reads the clipboard counts, 300 ms after the keys.
struct VerdictRow {
    // The name becomes the test's name through test::rowName and is what PrintTo shows in failure
    // output.
    const char* name;
    // Runs after the shared defaults are set, so a row may overwrite text and sinceKeys as well as
    // set its own fields.
    void (*evidence)(PasteEvidence&);
    K kind;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes, function
// pointer included.
void PrintTo(const VerdictRow& row, std::ostream* os) { *os << row.name; }

const VerdictRow kRows[] = {
    // The field tells first, where the tree shows it.
    {"the field changed by the text", [](PasteEvidence& e) {
         e.target = T::textField;
         e.fieldBefore = "Note: ";
         e.fieldNow = "Note: Hello there.";
     }, K::arrived},
    {"the field shows the text with other white space", [](PasteEvidence& e) {
         e.text = "Hello\nthere.";
         e.fieldBefore = "";
         e.fieldNow = "Hello there.";
     }, K::arrived},
    {"the selection was replaced by the text", [](PasteEvidence& e) {
         e.fieldBefore = "a long selected sentence";
         e.fieldNow = "Hello there.";
     }, K::arrived},
    {"a line edit took only the start of a long text", [](PasteEvidence& e) {
         // 40000 characters are pasted and the field ends up holding 32767 of them. The field
         // changed and the clipboard was read, yet the whole text did not arrive, so the row
         // expects notArrived rather than arrived.
         e.text = std::string(40000, 'a');
         e.fieldBefore = "";
         e.fieldNow = std::string(32767, 'a');
         e.read = true;
     }, K::notArrived},
    {"read, the field unchanged, still within the arrival wait", [](PasteEvidence& e) {
         // The same text before and now means the paste left no mark in the field. With the read
         // only 1 s old, the verdict is still to wait.
         e.fieldBefore = e.fieldNow = "x";
         e.read = true;
         e.sinceFirstRead = 1s;
     }, K::wait},
    {"read, the field unchanged past the arrival wait", [](PasteEvidence& e) {
         e.fieldBefore = e.fieldNow = "x";
         e.read = true;
         // Exactly at the limit already counts as past it: this row expects unknown where the 1 s
         // row expects wait.
         e.sinceFirstRead = PasteVerdict::arrivalWaitLimit;
     }, K::unknown},
    // Where the field's text can be read, a read by a field is not the paste until it shows.
    {"read by a field whose tree stopped answering, within the arrival wait", [](PasteEvidence& e) {
         e.target = T::textField;
         // fieldNow is left at its default: the tree gave the text before the paste but gives none
         // now. Within the limit (3 s here) this still waits.
         e.fieldBefore = "x";
         e.read = true;
         e.sinceFirstRead = 3s;
     }, K::wait},
    {"read by a field whose tree stopped answering, past the arrival wait", [](PasteEvidence& e) {
         e.target = T::textField;
         e.fieldBefore = "x";
         e.read = true;
         e.sinceFirstRead = PasteVerdict::arrivalWaitLimit;
     }, K::unknown},
    // A read is the paste only where the focus is known to take text.
    {"read by a terminal", [](PasteEvidence& e) {
         e.target = T::everyPaste;
         e.read = true;
     }, K::arrived},
    {"read by an editable field the tree shows no text of", [](PasteEvidence& e) {
         // With readerKnown false the field's text cannot be compared, so the read by a text field
         // alone counts as arrival.
         e.target = T::textField;
         e.read = true;
         e.readerKnown = false;
     }, K::arrived},
    {"read by a page without a field", [](PasteEvidence& e) {
         e.target = T::noText;
         e.read = true;
     }, K::notArrived},
    {"read while the tree has not answered yet", [](PasteEvidence& e) {
         e.read = true;
         // The focus has not been identified 2 s after the keys, so the read cannot be placed yet
         // and the verdict waits.
         e.targetSettled = false;
         e.sinceKeys = 2s;
     }, K::wait},
    {"read, and the question about the focus gave up", [](PasteEvidence& e) {
         e.read = true;
         // Once the target question is settled at targetWaitLimit with no target found, the read
         // can no longer be placed and becomes unknown.
         e.targetSettled = true;
         e.sinceKeys = PasteVerdict::targetWaitLimit;
     }, K::unknown},
    {"read by a window nothing tells of", [](PasteEvidence& e) { e.read = true; }, K::unknown},
    // No read.
    {"the user copied before the read", [](PasteEvidence& e) { e.changedByAnother = true; }, K::overwritten},
    {"the window closed before reading", [](PasteEvidence& e) { e.targetGone = true; }, K::targetGone},
    {"not read yet", [](PasteEvidence& e) { e.sinceKeys = 5s; }, K::wait},
    {"never read", [](PasteEvidence& e) { e.sinceKeys = PasteVerdict::readWaitLimit; }, K::notArrived},
    {"a stopped window past the read wait", [](PasteEvidence& e) {
         // This is three times the read wait with no read, yet targetStopped keeps the verdict at
         // wait, where "never read" alone gives notArrived.
         e.sinceKeys = PasteVerdict::readWaitLimit * 3;
         e.targetStopped = true;
     }, K::wait},
    // A clipboard that cannot count reads: only the field tells.
    {"reads not counted, the field unchanged for a while", [](PasteEvidence& e) {
         // Without read counts only the field decides: an unchanged field at arrivalWaitLimit
         // gives notArrived, while a field whose text is no longer readable gives unknown.
         e.readsCounted = false;
         e.fieldBefore = e.fieldNow = "x";
         e.sinceKeys = PasteVerdict::arrivalWaitLimit;
     }, K::notArrived},
    {"reads not counted, the field's tree not answering past the wait", [](PasteEvidence& e) {
         e.readsCounted = false;
         e.target = T::textField;
         e.fieldBefore = "x";
         e.sinceKeys = PasteVerdict::arrivalWaitLimit;
     }, K::unknown},
    {"reads not counted, a page without a field", [](PasteEvidence& e) {
         e.readsCounted = false;
         e.target = T::noText;
     }, K::notArrived},
    {"reads not counted and nothing tells", [](PasteEvidence& e) {
         e.readsCounted = false;
         e.target = T::everyPaste;
     }, K::unknown},
};

class PasteVerdictTest : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(PasteVerdictTest, DecidesFromTheEvidence) {
    PasteEvidence evidence;
    evidence.text = "Hello there.";
    evidence.sinceKeys = 300ms;
    GetParam().evidence(evidence);
    const PasteVerdict verdict = PasteVerdict::judge(evidence);
    // The verdict's reason is streamed into the failure message to show why judge picked a
    // different kind.
    EXPECT_EQ(verdict.kind, GetParam().kind) << verdict.reason;
    // Every verdict but waiting and arriving says why, for the user.
    EXPECT_EQ(verdict.reason.empty(), verdict.kind == K::wait || verdict.kind == K::arrived) << verdict.reason;
}

// Each instance is named from its row's text, so a failure names the case in words.
INSTANTIATE_TEST_SUITE_P(Rows, PasteVerdictTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return test::rowName(info.param.name); });

}  // namespace
}  // namespace zd
