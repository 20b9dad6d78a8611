// Components, collections, streams and variants.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Collection.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Variant.h"
#include "tests/support/TestSupport.h"

using namespace rtl;

namespace {

// A component that writes its destruction and the notifications it acts on to a shared log, so a
// test can compare the whole order of events as one string.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string name, std::string* log) : TComponent(owner), FLog(log) { SetName(name); }
    // Destroying runs before the entry is written, which is why "forgets" appears ahead of the "~"
    // of the component being freed. At that point the name is still there for listeners to read.
    ~Probe() override {
        Destroying();
        *FLog += "~" + Name() + " ";
    }
    // Dropping the pointer here keeps Watched from dangling once the component is gone. Removals
    // of other components are ignored.
    void Notification(TComponent* c, TOperation op) override {
        if (op == TOperation::opRemove && c == Watched) {
            *FLog += Name() + " forgets " + c->Name() + " ";
            Watched = nullptr;
        }
    }
    TComponent* Watched = nullptr;

private:
    // Borrowed, not owned; the string must outlive the probe, so the tests declare it first.
    std::string* FLog;
};

TEST(Components, OwnerFreesInReverseOrderAndFreeNotificationComesFirst) {
    std::string log;
    auto* form = new Probe(nullptr, "form", &log);
    auto* a = new Probe(form, "a", &log);
    new Probe(form, "b", &log);
    auto* outsider = new Probe(nullptr, "outsider", &log);
    outsider->Watched = a;
    // The outsider isn't owned by the form, so it has to register with a to hear of its removal.
    outsider->FreeNotification(a);
    EXPECT_EQ(form->ComponentCount(), 2);
    delete form;
    // The form's own destructor body runs first and the base then frees the owned components, last
    // created first: b, then a. The outsider's entry falls between them because a announces its
    // end before logging it.
    EXPECT_EQ(log, "~form ~b outsider forgets a ~a ");
    EXPECT_EQ(outsider->Watched, nullptr);
    log.clear();
    delete outsider;
    EXPECT_EQ(log, "~outsider ");
}

TEST(Components, DeletingAnOwnedComponentLeavesItsOwner) {
    std::string log;
    Probe form(nullptr, "form", &log);
    auto* a = new Probe(&form, "a", &log);
    auto* b = new Probe(&form, "b", &log);
    delete a;
    ASSERT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(form.Components(0), b);
    b->Watched = &form;
    Probe other(nullptr, "other", &log);
    // Inserting into a new owner must also take b off the old one's list, or both owners would
    // delete it. As other is declared after form, it is destroyed first and frees b.
    other.InsertComponent(b);
    EXPECT_EQ(b->Owner(), &other);
    EXPECT_EQ(form.ComponentCount(), 0);
}

class Item : public TNamedItem {
public:
    int Value = 0;
    // The cast to a reference throws std::bad_cast if the source is another kind of item. The name
    // goes through SetName, so the collection hears of the change.
    void Assign(const TCollectionItem& source) override {
        const auto& s = dynamic_cast<const Item&>(source);
        SetName(s.Name());
        Value = s.Value;
    }
};

class ItemList : public TTypedCollection<Item> {
public:
    int Updates = 0;
    // The item passed to the latest Update; null means that the list as a whole changed.
    const TCollectionItem* Last = nullptr;

protected:
    void Update(TCollectionItem* item) override {
        ++Updates;
        Last = item;
    }
};

TEST(Collections, UpdateOncePerChangeOrAtTheOutermostEndUpdate) {
    ItemList items;
    items.Add()->SetName("a");
    EXPECT_EQ(items.Updates, 2);  // the add (whole list) and the item's change
    EXPECT_EQ(items.Last, items.Items(0));
    items.Updates = 0;
    items.BeginUpdate();
    items.BeginUpdate();
    items.Add();
    items.Insert(0)->SetName("first");
    // After the add and the insert the list is first, a, and an unnamed item; deleting index 1
    // removes a. The last item moves from index 2 to 1, which the Index check below confirms.
    items.Delete(1);
    items.EndUpdate();
    // The inner EndUpdate only lowers the nesting level; the three edits are reported together by
    // the outer one.
    EXPECT_EQ(items.Updates, 0);
    items.EndUpdate();
    EXPECT_EQ(items.Updates, 1);
    EXPECT_EQ(items.Last, nullptr);
    EXPECT_EQ(items.Count(), 2);
    EXPECT_EQ(items.Items(0)->Name(), "first");
    EXPECT_EQ(items.Items(1)->Index(), 1);
    EXPECT_THROW(items.Items(2), EListError);
    ItemList copy;
    items.Items(1)->Value = 9;
    copy.Assign(items);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(1)->Value, 9);
    items.Clear();
    EXPECT_EQ(items.Count(), 0);
}

TEST(Streams, MemoryStreamSeeksPastTheEndAndFillsTheGap) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    // Two past the end of 3 bytes is position 5. Seeking alone doesn't grow the stream; the next
    // write does and fills bytes 3 and 4 with zeros.
    EXPECT_EQ(s.Seek(2, TSeekOrigin::soEnd), 5);
    EXPECT_EQ(s.Size(), 3);
    s.WriteBuffer("z", 1);
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 'z'}));
    s.SetPosition(4);
    char buffer[4] = {};
    // Read may return less than asked for: from position 4 of 6 only two bytes are left.
    // ReadBuffer below treats the same shortage as an error.
    EXPECT_EQ(s.Read(buffer, 4), 2);
    try {
        s.SetPosition(5);
        s.ReadBuffer(buffer, 2);
        ADD_FAILURE();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    // The failed ReadBuffer had already taken the last byte, so the position is 6, and the refused
    // seek returns it unchanged.
    EXPECT_EQ(s.Seek(-10, TSeekOrigin::soCurrent), 6) << "a position before the start is refused";
    // Cutting the stream to 2 bytes pulls the position back from 6 to the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
}

TEST(Streams, FileStreamModes) {
    testsupport::TempDir dir;
    const std::string path = dir.File("data.bin");
    {
        TFileStream out(path, fmCreate);
        out.WriteBuffer("hello", 5);
        EXPECT_EQ(out.Size(), 5);
    }
    {
        TFileStream in(path, fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(in.Seek(1, TSeekOrigin::soBeginning), 1);
        // ReadAll starts at the current position, so the seek to 1 leaves out the 'h'.
        EXPECT_EQ(in.ReadAll(), (std::vector<uint8_t>{'e', 'l', 'l', 'o'}));
        EXPECT_THROW(in.WriteBuffer("x", 1), EWriteError);
    }
    {
        // The exclusive mode must keep out a second open even from the same process. Each stream
        // lives in its own block so that the file is closed before the next step.
        TFileStream held(path, fmOpenReadWrite | fmShareExclusive);
        EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyNone), EFOpenError);
        held.SetSize(2);
    }
    TMemoryStream m;
    m.LoadFromFile(path);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{'h', 'e'}));
    EXPECT_THROW(TFileStream(dir.File("none"), fmOpenRead), EFOpenError);
}

TEST(Variants, ConversionsBetweenKinds) {
    // The format settings are shared by the process and decide how numbers turn into text. The
    // decimal point is fixed for this test and the saved settings are put back at the end.
    TFormatSettings s = GetFormatSettings();
    const TFormatSettings saved = s;
    s.DecimalSeparator = '.';
    SetFormatSettings(s);
    struct Case {
        Variant v;
        int64_t asInt;
        double asDouble;
        std::string asString;
        bool asBool;
    };
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4, for doubles and currency
    // alike, and 0.5 gives 0. True is -1 as a number, and a text keeps its blanks as a string
    // although they are skipped when it is read as a number.
    const Case cases[] = {
        {Variant(int32_t(-3)), -3, -3.0, "-3", true},
        {Variant(2.5), 2, 2.5, "2.5", true},
        {Variant(3.5), 4, 3.5, "3.5", true},
        {Variant("12"), 12, 12.0, "12", true},
        {Variant(" 0.5 "), 0, 0.5, " 0.5 ", true},
        {Variant(true), -1, -1.0, "True", true},
        {Variant(false), 0, 0.0, "False", false},
        {Variant::FromCurrency(25000), 2, 2.5, "2.5", true},
        {Variant::FromCurrency(35000), 4, 3.5, "3.5", true},
        {Variant(), 0, 0.0, "", false},
        {Variant(int64_t(1) << 40), int64_t(1) << 40, 1099511627776.0, "1099511627776", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.AsInt64(), c.asInt) << c.asString;
        EXPECT_DOUBLE_EQ(c.v.AsDouble(), c.asDouble) << c.asString;
        EXPECT_EQ(c.v.AsString(), c.asString);
        EXPECT_EQ(c.v.AsBoolean(), c.asBool) << c.asString;
    }
    // Returns the message of the exception that f raises, so text and failure are checked in one
    // comparison.
    auto message = [](auto f) {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { Null().AsInteger(); }), "Could not convert variant of type (Null) into type (Int64)");
    EXPECT_EQ(message([] { Variant("x").AsInteger(); }), "'x' is not a valid integer value");
    EXPECT_EQ(message([] { Variant("x").AsDouble(); }), "'x' is not a valid floating point value");
    EXPECT_EQ(message([] { Variant("maybe").AsBoolean(); }), "'maybe' is not a valid boolean");
    // 2 to the power of 40 fits AsInt64 but not the 32-bit AsInteger, which must raise instead of
    // cutting off bits.
    EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), EVariantError);
    EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantError);
    EXPECT_TRUE(Variant("true").AsBoolean());
    EXPECT_EQ(Variant::FromCurrency(12345).AsCurrency(), 12345);
    // 1.23456 is 12345.6 ten-thousandths and rounds to 12346, whereas the currency value above
    // passes through untouched.
    EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
    EXPECT_EQ(VarToStr(Null()), "");
    // Equality across numeric kinds, Null only with Null.
    EXPECT_EQ(Variant(int32_t(2)), Variant(2.0));
    EXPECT_EQ(Variant(int16_t(2)), Variant(int64_t(2)));
    // A text never equals a number here, even where it would convert to the same value.
    EXPECT_NE(Variant("2"), Variant(int32_t(2)));
    EXPECT_EQ(Null(), Null());
    // Null and the empty variant are different kinds, although both become an empty text.
    EXPECT_NE(Null(), Variant());
    const Variant array = Variant::Array({Variant(int32_t(1)), Variant("b")});
    EXPECT_EQ(array.ArrayCount(), 2);
    EXPECT_EQ(array[1].AsString(), "b");
    EXPECT_THROW(array[2], EVariantError);
    // Other tests in the same process read these settings too.
    SetFormatSettings(saved);
}

}  // namespace
