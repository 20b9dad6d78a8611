#pragma once
// The column names of the tables of database "PW" (sql/Schema.sql), one
// namespace per table: code that reads, writes, finds or links a column names
// it through these, so that each name is written once. A column that two
// tables share is named by the table whose record the code holds; a detail
// table's link to its master by the master's key.

namespace penwick {

// Table "user".
namespace UserFields {
inline constexpr char UserID[] = "UserID";
inline constexpr char User[] = "User";
inline constexpr char Password[] = "Password";
inline constexpr char FileID[] = "FileID";
}  // namespace UserFields

// Table "file".
namespace FileFields {
inline constexpr char FileID[] = "FileID";
inline constexpr char FileName[] = "FileName";
inline constexpr char FileDate[] = "FileDate";
inline constexpr char BeginBal[] = "BeginBal";
inline constexpr char UserID[] = "UserID";
inline constexpr char Balance[] = "Balance";
}  // namespace FileFields

// Table "register".
namespace RegisterFields {
inline constexpr char RegisterID[] = "RegisterID";
inline constexpr char FileID[] = "FileID";
inline constexpr char TransDate[] = "TransDate";
inline constexpr char CheckNo[] = "CheckNo";
inline constexpr char ClearDate[] = "ClearDate";
inline constexpr char PayTypeID[] = "PayTypeID";
inline constexpr char PayeeID[] = "PayeeID";
inline constexpr char MemoID[] = "MemoID";
inline constexpr char Expense[] = "Expense";
inline constexpr char Amount[] = "Amount";
inline constexpr char Print[] = "Print";
inline constexpr char Select[] = "Select";
inline constexpr char Tax[] = "Tax";
inline constexpr char Note1[] = "Note1";
inline constexpr char Note2[] = "Note2";
inline constexpr char Note3[] = "Note3";
}  // namespace RegisterFields

// Table "paytype".
namespace PayTypeFields {
inline constexpr char PayTypeID[] = "PayTypeID";
inline constexpr char PayType[] = "PayType";
inline constexpr char Default[] = "Default";
inline constexpr char Cleared[] = "Cleared";
}  // namespace PayTypeFields

// Table "payee".
namespace PayeeFields {
inline constexpr char PayeeID[] = "PayeeID";
inline constexpr char Payee[] = "Payee";
inline constexpr char Expense[] = "Expense";
inline constexpr char Payee2[] = "Payee2";
inline constexpr char Payee3[] = "Payee3";
inline constexpr char Payee4[] = "Payee4";
}  // namespace PayeeFields

// Table "memo".
namespace MemoFields {
inline constexpr char MemoID[] = "MemoID";
inline constexpr char Memo[] = "Memo";
inline constexpr char Expense[] = "Expense";
inline constexpr char Description1[] = "Description1";
inline constexpr char Description2[] = "Description2";
inline constexpr char Description3[] = "Description3";
}  // namespace MemoFields

// Table "reoccur".
namespace ReoccurFields {
inline constexpr char ReoccurID[] = "ReoccurID";
inline constexpr char UserID[] = "UserID";
inline constexpr char FileID[] = "FileID";
inline constexpr char NextDate[] = "NextDate";
inline constexpr char Repeat[] = "Repeat";
inline constexpr char PayTypeID[] = "PayTypeID";
inline constexpr char PayeeID[] = "PayeeID";
inline constexpr char MemoID[] = "MemoID";
inline constexpr char Amount[] = "Amount";
inline constexpr char Expense[] = "Expense";
inline constexpr char DaysBefore[] = "DaysBefore";
inline constexpr char Cleared[] = "Cleared";
}  // namespace ReoccurFields

// Table "due".
namespace DueFields {
inline constexpr char DueID[] = "DueID";
inline constexpr char UserID[] = "UserID";
inline constexpr char FileID[] = "FileID";
inline constexpr char DueDate[] = "DueDate";
inline constexpr char PayTypeID[] = "PayTypeID";
inline constexpr char PayeeID[] = "PayeeID";
inline constexpr char MemoID[] = "MemoID";
inline constexpr char Amount[] = "Amount";
inline constexpr char Expense[] = "Expense";
inline constexpr char Cleared[] = "Cleared";
inline constexpr char Reviewed[] = "Reviewed";
}  // namespace DueFields

// Table "lookup".
namespace LookupFields {
inline constexpr char LookupID[] = "LookupID";
inline constexpr char UserID[] = "UserID";
inline constexpr char PayeeID[] = "PayeeID";
inline constexpr char MemoID[] = "MemoID";
inline constexpr char Amount[] = "Amount";
}  // namespace LookupFields

// Table "check".
namespace CheckFields {
inline constexpr char CheckID[] = "CheckID";
inline constexpr char CheckName[] = "CheckName";
inline constexpr char Check[] = "Check";
}  // namespace CheckFields

}  // namespace penwick
