// Field and index definitions: the type translations both ways, the size
// rules, and the index definitions' descending fields and field lookup.
#include <gtest/gtest.h>

#include "engine/components/FieldDefsTypeMap.h"
#include "engine/components/QuarryFieldDefs.h"
#include "engine/components/QuarryIndexDefs.h"

namespace quarry {
namespace {

// Translates each framework type to engine codes and then feeds those codes, not the table's, into
// the reverse translation, so a case covers the full round trip.
TEST(FieldDefsTypeMap, EveryFrameworkTypeMapsToItsEngineCodesAndBack) {
    struct Case {
        db::TFieldType Type;
        uint8_t DataType, SubType;
        // The type expected after the round trip. It differs from Type where several framework
        // types share one code pair: ftWideString becomes 1/0, which reads back as ftString. Types
        // without an engine form become 0/0 and return as ftUnknown.
        db::TFieldType Back;
    } cases[] = {
        {db::ftString, 1, 0, db::ftString},        {db::ftWideString, 1, 0, db::ftString},
        {db::ftFixedChar, 1, 31, db::ftFixedChar}, {db::ftGuid, 1, 50, db::ftGuid},
        {db::ftSmallint, 5, 0, db::ftSmallint},    {db::ftInteger, 6, 0, db::ftInteger},
        {db::ftAutoInc, 6, 29, db::ftAutoInc},     {db::ftWord, 12, 0, db::ftWord},
        {db::ftBoolean, 4, 0, db::ftBoolean},      {db::ftFloat, 7, 0, db::ftFloat},
        {db::ftCurrency, 7, 21, db::ftCurrency},   {db::ftBCD, 8, 0, db::ftBCD},
        {db::ftDate, 2, 0, db::ftDate},            {db::ftTime, 10, 0, db::ftTime},
        {db::ftDateTime, 11, 0, db::ftDateTime},   {db::ftBytes, 9, 0, db::ftBytes},
        {db::ftVarBytes, 15, 0, db::ftVarBytes},   {db::ftBlob, 3, 0, db::ftBlob},
        {db::ftTypedBinary, 3, 0, db::ftBlob},     {db::ftOraClob, 3, 0, db::ftBlob},
        {db::ftMemo, 3, 22, db::ftMemo},           {db::ftFmtMemo, 3, 22, db::ftMemo},
        {db::ftGraphic, 3, 26, db::ftGraphic},     {db::ftCursor, 17, 0, db::ftUnknown},
        {db::ftLargeint, 18, 0, db::ftLargeint},   {db::ftADT, 20, 0, db::ftADT},
        {db::ftArray, 21, 0, db::ftArray},         {db::ftReference, 22, 0, db::ftReference},
        {db::ftDataSet, 23, 0, db::ftDataSet},     {db::ftUnknown, 0, 0, db::ftUnknown},
        {db::ftVariant, 0, 0, db::ftUnknown},      {db::ftTimeStamp, 0, 0, db::ftUnknown},
    };
    for (const Case& c : cases) {
        const TEngineFieldType engine = FieldTypeToEngine(c.Type);
        EXPECT_EQ(engine, (TEngineFieldType{c.DataType, c.SubType})) << db::FieldTypeName(c.Type);
        EXPECT_EQ(EngineToFieldType(engine.DataType, engine.SubType), c.Back) << db::FieldTypeName(c.Type);
    }
}

// Covers only the direction from engine to framework, for pairs that the forward translation does
// not produce in the test above. The subtype can outweigh the data type: 9/31 and 15/31 both give
// ftFixedChar, although ftFixedChar itself is written as 1/31. Codes with no counterpart, up to
// 255, must give ftUnknown and not fail.
TEST(FieldDefsTypeMap, EngineCodesWithoutAFrameworkFormAndTheirRefinements) {
    struct Case {
        uint8_t DataType, SubType;
        db::TFieldType Type;
    } cases[] = {
        {3, 24, db::ftMemo},      {3, 33, db::ftMemo},    {3, 5, db::ftBlob},        {9, 31, db::ftFixedChar},
        {9, 50, db::ftGuid},      {15, 31, db::ftFixedChar}, {15, 50, db::ftGuid},   {13, 0, db::ftInteger},
        {19, 0, db::ftLargeint},  {0, 0, db::ftUnknown},  {14, 0, db::ftUnknown},    {16, 0, db::ftUnknown},
        {24, 0, db::ftUnknown},   {255, 0, db::ftUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineToFieldType(c.DataType, c.SubType), c.Type) << int(c.DataType) << "/" << int(c.SubType);
}

// The cases sit on both sides of each limit: a string takes 1 to 512, a BCD field 0 to 32, while
// an integer accepts 0 but refuses even its natural 4.
TEST(QuarryFieldDefs, SizesAreCheckedAgainstTheType) {
    struct Case {
        db::TFieldType Type;
        int32_t Size;
        bool Fits;
    } cases[] = {
        {db::ftString, 0, false},   {db::ftString, 1, true},    {db::ftString, 512, true},
        {db::ftString, 513, false}, {db::ftGuid, 38, true},     {db::ftVarBytes, 513, false},
        {db::ftBCD, 0, true},       {db::ftBCD, 32, true},      {db::ftBCD, 33, false},
        {db::ftInteger, 0, true},   {db::ftInteger, 4, false},  {db::ftMemo, 1, false},
    };
    for (const Case& c : cases) {
        // A new collection for each case, so that the count of 0 checked after a refusal can't be
        // disturbed by an earlier accepted definition.
        TQuarryFieldDefs defs(nullptr);
        TFieldDefValues values;
        values.Name = "F";
        values.DataType = c.Type;
        values.Size = c.Size;
        if (c.Fits) {
            EXPECT_NO_THROW(defs.Add(values)) << db::FieldTypeName(c.Type) << " " << c.Size;
        } else {
            // Caught by hand so that the message can be compared as well as the exception type. If
            // Add wrongly succeeds, ADD_FAILURE records it and the loop still runs the remaining
            // cases.
            try {
                defs.Add(values);
                ADD_FAILURE() << db::FieldTypeName(c.Type) << " " << c.Size;
            } catch (const rtl::EDatabaseError& e) {
                EXPECT_STREQ(e.what(), "Invalid field size");
            }
            EXPECT_EQ(defs.Count(), 0) << "a refused definition stays behind";
        }
    }
    TQuarryFieldDefs defs(nullptr);
    TQuarryFieldDef* def = defs.AddFieldDef();
    // Setting the type also sets a default size for it: 38 for a GUID, 20 for a string, 4 for BCD.
    def->SetDataType(db::ftGuid);
    EXPECT_EQ(def->Size(), 38);
    def->SetDataType(db::ftString);
    EXPECT_EQ(def->Size(), 20);
    def->SetDataType(db::ftBCD);
    EXPECT_EQ(def->Size(), 4);
    // Returning to a string replaces the BCD size 4 with 20 again. The refused 513 must then leave
    // that 20 in place, so SetSize has to check before it stores.
    def->SetDataType(db::ftString);
    EXPECT_THROW(def->SetSize(513), rtl::EDatabaseError);
    EXPECT_EQ(def->Size(), 20);
    EXPECT_THROW(defs.Add(TFieldDefValues{}), rtl::EDatabaseError);  // "Field name missing"
}

TEST(QuarryFieldDefs, EngineDescriptionsBecomeDefinitions) {
    TFieldDefinition d = EmptyFieldDefinition();
    d.FieldNum = 3;
    d.FieldName.Set("Caf\xE9");  // ANSI é
    d.DataType = ftInteger;
    d.SubType = fstAutoInc;
    // This length must matter only to types that use it. The integer below reports size 0, the
    // string reports 9, and the BCD field reports its 2 decimals even though the length is still
    // 9.
    d.Length = 9;
    d.Required = 1;
    d.Description.Set("counter");
    d.Default.Set("1");
    d.Compression = 6;
    // Names are ANSI on the engine side and UTF-8 in the component, so the single byte E9 is
    // expected back as the two bytes C3 A9.
    TFieldDefValues v = FieldDefinitionToFieldDef(d);
    EXPECT_EQ(v.FieldNo, 3);
    EXPECT_EQ(v.Name, "Caf\xC3\xA9");
    EXPECT_EQ(v.DataType, db::ftAutoInc);
    EXPECT_EQ(v.Size, 0);
    EXPECT_TRUE(v.Required);
    EXPECT_EQ(v.Description, "counter");
    EXPECT_EQ(v.DefaultValue, "1");
    EXPECT_EQ(v.Compression, 6);
    d.DataType = ftString;
    // The auto-increment subtype belonged to the integer, so it is cleared when the type changes.
    d.SubType = 0;
    EXPECT_EQ(FieldDefinitionToFieldDef(d).Size, 9);
    d.DataType = ftBCD;
    d.Decimals = 2;
    EXPECT_EQ(FieldDefinitionToFieldDef(d).Size, 2);

    // A component definition copied into a framework one and back.
    TQuarryFieldDefs defs(nullptr);
    // The values converted above are reused, so the name, the required flag, the description and
    // the compression travel on into the copies below.
    v.DataType = db::ftString;
    v.Size = 30;
    TQuarryFieldDef* def = defs.Add(v);
    db::TFieldDefs plain(nullptr);
    db::TFieldDef* copy = plain.AddFieldDef();
    def->AssignTo(*copy);
    EXPECT_EQ(copy->Name(), "Caf\xC3\xA9");
    EXPECT_EQ(copy->Size(), 30);
    EXPECT_TRUE(copy->Required());
    TQuarryFieldDefs again(nullptr);
    TQuarryFieldDef* back = again.AddFieldDef();
    // Assign accepts both kinds of definition. From a component definition it brings the
    // description and compression along; the framework copy assigned afterwards must leave field
    // number 3 and the string type.
    back->Assign(*def);
    EXPECT_EQ(back->Description, "counter");
    EXPECT_EQ(back->Compression, 6);
    back->Assign(*copy);
    EXPECT_EQ(back->FieldNo, 3);
    EXPECT_EQ(back->DataType(), db::ftString);
}

TEST(QuarryIndexDefs, DescendingFieldsAndOptionsFollowEachOther) {
    TQuarryIndexDefs defs(nullptr);
    // Naming a descending field is enough to switch the option on, though no options are passed.
    TQuarryIndexDef* byDate = defs.Add("ByDate", "Date;Name", {}, "Date");
    EXPECT_TRUE(byDate->Options().Contains(db::ixDescending));
    TQuarryIndexDef* byName = defs.Add("ByName", "Name", {});
    // The reverse direction: the option set without any field list makes the index's own fields
    // the descending ones, here "Name".
    byName->SetOptions(db::TIndexOptions{db::ixDescending});
    EXPECT_EQ(byName->DescFields(), "Name");
    byName->SetDescFields("");
    EXPECT_TRUE(byName->Options().Contains(db::ixDescending)) << "an empty value does not remove the option";
    try {
        // Index names are compared without regard to case, so "byname" collides with "ByName". The
        // message quotes the name as it was passed in, not the one already held.
        defs.Add("byname", "X", {});
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Duplicate index name 'byname'");
    }
    TQuarryIndexDef* expression = defs.AddIndexDef();
    // With the expression option the text is not reported as a field list, so Fields is empty.
    // Setting real fields afterwards turns the index back into an ordinary one and drops the
    // option.
    expression->SetValues("Expr", "UPPER(Name)", db::TIndexOptions{db::ixExpression}, "", icNone, false);
    EXPECT_EQ(expression->Fields(), "");
    expression->SetFields("Name");
    EXPECT_FALSE(expression->Options().Contains(db::ixExpression));
    TQuarryIndexDef* primary = defs.AddIndexDef();
    // The index has no name at this point, so the display name has to come from the primary
    // option.
    primary->SetOptions(db::TIndexOptions{db::ixPrimary});
    EXPECT_EQ(primary->GetDisplayName(), "<Primary>");
    EXPECT_THROW(defs.Find("none"), rtl::EDatabaseError);
}

TEST(QuarryIndexDefs, AnIndexServesTheFieldsItBeginsWith) {
    TQuarryIndexDefs defs(nullptr);
    // Added first on purpose for the lookup of "name": a plain text prefix comparison would stop
    // at "NameX", whereas matching whole field names passes on to "NameDate".
    defs.Add("NameX", "NameX", {});
    defs.Add("NameDate", "Name;Date", {});
    defs.Add("Upper", "Name;Amount", db::TIndexOptions{db::ixCaseInsensitive});
    defs.AddIndexDef()->SetValues("Expr", "Name", db::TIndexOptions{db::ixExpression}, "", icNone, false);
    EXPECT_EQ(defs.GetIndexForFields("name", false)->Name(), "NameDate");
    // The second argument asks for a case-insensitive index, which is why the same field now leads
    // to "Upper" and not to the earlier "NameDate".
    EXPECT_EQ(defs.GetIndexForFields("Name", true)->Name(), "Upper");
    EXPECT_EQ(defs.GetIndexForFields("namex", false)->Name(), "NameX");
    // Part of a field name matches nothing, and this lookup answers with null where
    // FindIndexForFields raises.
    EXPECT_EQ(defs.GetIndexForFields("Nam", false), nullptr);
    try {
        // Date is in "NameDate" but only as its second field, and an index counts only for the
        // fields it starts with.
        defs.FindIndexForFields("Date");
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "No index for fields 'Date'");
    }
}

}  // namespace
}  // namespace quarry
