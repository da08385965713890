// Where the overwrite dialog goes: centred on its owner or on the screen, in
// single precision, halves to the even neighbour.
#include <QTest>

#include "form_geometry.h"

using namespace harvelin;

// Feeds a table of form and owner rectangles to CenterForm and compares the whole-number position
// it returns, then checks one owner position too large for a float to hold exactly. The tests
// share no state.
class FormGeometryTest : public QObject {
    Q_OBJECT
  private slots:
    void overAnOwnerAndOnTheScreen() {
        // Left, top, width, height: a form 101 wide lands at 10 + (500 - 101) / 2 = 209.5 before
        // rounding.
        const FormRect owner{10, 20, 500, 400};
        const FormRect smallOwner{0, 0, 100, 100};
        struct Case {
            const char* what;
            FormRect form;
            // Null centres on the 1024x768 passed below: (1024 - 101) / 2 = 461.5 goes to 462.
            const FormRect* owner;
            int left;
            int top;
        } cases[] = {
            {"209.5 goes up to the even 210", {0, 0, 101, 100}, &owner, 210, 170},
            {"208.5 goes down to the even 208", {0, 0, 103, 100}, &owner, 208, 170},
            {"the form's own place does not matter", {999, -5, 101, 100}, &owner, 210, 170},
            {"larger than its owner: not clamped", {0, 0, 600, 500}, &owner, -40, -30},
            {"-0.5 goes to 0", {0, 0, 101, 101}, &smallOwner, 0, 0},
            {"-1.5 goes to -2", {0, 0, 103, 103}, &smallOwner, -2, -2},
            {"screen centre", {0, 0, 101, 100}, nullptr, 462, 334},
            {"screen centre, 460.5 goes to 460", {0, 0, 103, 101}, nullptr, 460, 334},
        };
        for (const Case& c : cases) {
            const FormPos pos = CenterForm(c.form, c.owner, 1024, 768);
            QVERIFY2(pos.left == c.left && pos.top == c.top, c.what);
        }
    }

    void worksInSinglePrecision() {
        // 16777217 has no single-precision value; it becomes 16777216 before the sum.
        const FormRect owner{16777217, 0, 0, 0};
        // With zero sizes the owner's left is the whole result, so int or double arithmetic would
        // return 16777217 and fail.
        const FormPos pos = CenterForm(FormRect{0, 0, 0, 0}, &owner, 0, 0);
        QCOMPARE(pos.left, 16777216);
    }
};

QTEST_MAIN(FormGeometryTest)
#include "form_geometry_test.moc"
