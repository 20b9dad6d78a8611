// The main port's handler table: every request a logged-in session may send,
// by its code, with the handler that serves it.
#include <algorithm>
#include <iterator>

#include "engine/core/remote/RequestCodes.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerCursorRequests.h"
#include "engine/server/ServerThread.h"
#include "platform/rtl/DateTime.h"

namespace quarry::server {

// Maps a request code to the entry that says who serves it, or to null for a code the table does
// not list. A session entry holds a function on the connection's thread; a cursor entry leaves
// that one null and holds a function on TCursorRequests, with a flag for whether the cursor must
// be open. The lambdas capture nothing, so the table is built at compile time and shared by all
// threads without a lock. Where several codes share a handler, the lambda can pass the code or a
// flag as a constant, as Move and Backup show.
const TServerThread::THandler* TServerThread::FindHandler(uint16_t requestCode) {
    using T = TServerThread;
    using S = TServerSession;
    using C = TCursorRequests;
    // Sorted by code. A cursor entry's last field: false for the requests that
    // open, close or free a cursor or work on a table by name.
    static constexpr THandler Handlers[] = {
        {REQUEST_SESSIONPARAMS, [](T& t, S& s) { t.SessionParams(s); }},
        {REQUEST_DELALLMEMTABLES, [](T& t, S& s) { t.DeleteMemoryTables(s); }},
        {REQUEST_GETTABLENAMES, [](T& t, S& s) { t.TableNames(s); }},
        {REQUEST_OPENDATADIR, [](T& t, S& s) { t.OpenDatabase(s); }},
        {REQUEST_CLOSEDATADIR, [](T& t, S& s) { t.CloseDatabase(s); }},
        {REQUEST_ADDPASSWORD, [](T& t, S& s) { t.TablePassword(s, true); }},
        {REQUEST_DELPASSWORD, [](T& t, S& s) { t.TablePassword(s, false); }},
        {REQUEST_DELALLPASSWORDS, [](T& t, S& s) { t.DeleteAllPasswords(s); }},
        {REQUEST_STARTTRANS, [](T& t, S& s) { t.StartTransaction(s); }},
        {REQUEST_COMMITTRANS, [](T& t, S& s) { t.CommitTransaction(s); }},
        {REQUEST_ROLLBACKTRANS, [](T& t, S& s) { t.RollbackTransaction(s); }},
        {REQUEST_BACKUP, [](T& t, S& s) { t.Backup(s, REQUEST_BACKUP); }},
        {REQUEST_BACKUPINFO, [](T& t, S& s) { t.Backup(s, REQUEST_BACKUPINFO); }},
        {REQUEST_RESTORE, [](T& t, S& s) { t.Backup(s, REQUEST_RESTORE); }},
        {REQUEST_CREATECURSOR, nullptr, [](C& c) { c.CreateCursor(); }},
        {REQUEST_OPENCURSOR, nullptr, [](C& c) { c.OpenCursor(); }, false},
        {REQUEST_CLOSECURSOR, nullptr, [](C& c) { c.CloseCursor(); }, false},
        {REQUEST_FREECURSOR, nullptr, [](C& c) { c.FreeCursor(); }, false},
        {REQUEST_SETINDEXNAME, nullptr, [](C& c) { c.SetIndexName(); }},
        {REQUEST_SETTOBEGIN, nullptr, [](C& c) { c.Move(REQUEST_SETTOBEGIN); }},
        {REQUEST_SETTOEND, nullptr, [](C& c) { c.Move(REQUEST_SETTOEND); }},
        {REQUEST_SETTORECNO, nullptr, [](C& c) { c.Move(REQUEST_SETTORECNO); }},
        {REQUEST_SETTOCURSOR, nullptr, [](C& c) { c.SetToCursor(); }},
        {REQUEST_GETCURRECORD, nullptr, [](C& c) { c.GetCurrentRecord(); }},
        {REQUEST_CLONECURRECORD, nullptr, [](C& c) { c.CloneCurrentRecord(); }},
        {REQUEST_GETNEXTRECORD, nullptr, [](C& c) { c.GetRecords(true); }},
        {REQUEST_GETPRIORRECORD, nullptr, [](C& c) { c.GetRecords(false); }},
        {REQUEST_APPENDRECORD, nullptr, [](C& c) { c.AppendRecord(); }},
        {REQUEST_MODIFYRECORD, nullptr, [](C& c) { c.ModifyRecord(); }},
        {REQUEST_DELETERECORD, nullptr, [](C& c) { c.DeleteRecord(); }},
        {REQUEST_CANCELRECORD, nullptr, [](C& c) { c.CancelRecord(); }},
        {REQUEST_FLUSHBUFFERS, nullptr, [](C& c) { c.FlushBuffers(); }},
        {REQUEST_FLUSHOSBUFFERS, nullptr, [](C& c) { c.FlushOSBuffers(); }},
        {REQUEST_REFRESH, nullptr, [](C& c) { c.Refresh(); }},
        {REQUEST_SETTOBOOKMARK, nullptr, [](C& c) { c.SetToBookmark(); }},
        {REQUEST_FIND, nullptr, [](C& c) { c.Find(); }},
        {REQUEST_LOCATE, nullptr, [](C& c) { c.Locate(); }},
        {REQUEST_SETRANGE, nullptr, [](C& c) { c.SetRange(); }},
        {REQUEST_RESETRANGE, nullptr, [](C& c) { c.ResetRange(); }},
        {REQUEST_LOCKTABLE, nullptr, [](C& c) { c.LockTable(); }},
        {REQUEST_UNLOCKTABLE, nullptr, [](C& c) { c.UnlockTable(); }},
        {REQUEST_UNLOCKRECORD, nullptr, [](C& c) { c.UnlockRecord(); }},
        {REQUEST_LOCKSEMAPHORE, nullptr, [](C& c) { c.Semaphore(true); }},
        {REQUEST_UNLOCKSEMAPHORE, nullptr, [](C& c) { c.Semaphore(false); }},
        {REQUEST_GETDATAHEADER, nullptr, [](C& c) { c.GetDataHeader(); }, false},
        {REQUEST_TABLEEXISTS, [](T& t, S& s) { t.TableExists(s); }},
        {REQUEST_TABLESIZE, nullptr, [](C& c) { c.TableSize(); }},
        {REQUEST_CREATETABLE, nullptr, [](C& c) { c.CreateTable(); }, false},
        {REQUEST_ALTERTABLE, nullptr, [](C& c) { c.AlterTable(); }, false},
        {REQUEST_REPAIRTABLE, nullptr, [](C& c) { c.RepairTable(); }, false},
        {REQUEST_UPGRADETABLE, nullptr, [](C& c) { c.UpgradeTable(); }, false},
        {REQUEST_EMPTYTABLE, nullptr, [](C& c) { c.EmptyTable(); }},
        {REQUEST_DELETETABLE, nullptr, [](C& c) { c.DeleteTable(); }, false},
        {REQUEST_RENAMETABLE, nullptr, [](C& c) { c.RenameTable(); }, false},
        {REQUEST_OPTIMIZETABLE, nullptr, [](C& c) { c.OptimizeTable(); }, false},
        {REQUEST_COPYTABLE, nullptr, [](C& c) { c.CopyTable(); }},
        {REQUEST_IMPORTTABLE, nullptr, [](C& c) { c.TextExchange(true); }},
        {REQUEST_EXPORTTABLE, nullptr, [](C& c) { c.TextExchange(false); }},
        {REQUEST_LOADFROMSTREAM, nullptr, [](C& c) { c.LoadFromStream(); }},
        {REQUEST_SAVETOSTREAM, nullptr, [](C& c) { c.SaveToStream(); }},
        {REQUEST_ADDPRIMARYINDEX, nullptr, [](C& c) { c.AddIndex(true); }},
        {REQUEST_ADDSECONDARYINDEX, nullptr, [](C& c) { c.AddIndex(false); }},
        {REQUEST_DELETEINDEX, nullptr, [](C& c) { c.DeleteIndex(); }},
        {REQUEST_DELETEALLINDEXES, nullptr, [](C& c) { c.DeleteAllIndexes(); }},
        {REQUEST_OPENBLOB, nullptr, [](C& c) { c.OpenBlob(); }},
        {REQUEST_FREEBLOB, nullptr, [](C& c) { c.FreeBlob(); }},
        {REQUEST_FREEALLBLOBS, nullptr, [](C& c) { c.FreeAllBlobs(); }},
        {REQUEST_GETBLOB, nullptr, [](C& c) { c.GetBlob(); }},
        {REQUEST_PUTBLOB, nullptr, [](C& c) { c.PutBlob(); }},
        {REQUEST_TRUNCATEBLOB, nullptr, [](C& c) { c.TruncateBlob(); }},
        {REQUEST_GETBLOBSIZE, nullptr, [](C& c) { c.GetBlobSize(); }},
        {REQUEST_TEXTINDEXPARAMS, nullptr, [](C& c) { c.TextIndexParams(); }},
        {REQUEST_ADDEXPRFILTER, nullptr, [](C& c) { c.AddExpressionFilter(); }},
        {REQUEST_ADDCALLBACKFILTER, nullptr, [](C& c) { c.AddCallbackFilter(); }},
        {REQUEST_DROPFILTER, nullptr, [](C& c) { c.FilterByHandle(REQUEST_DROPFILTER); }},
        {REQUEST_ACTIVATEFILTER, nullptr, [](C& c) { c.FilterByHandle(REQUEST_ACTIVATEFILTER); }},
        {REQUEST_DEACTIVATEFILTER, nullptr, [](C& c) { c.FilterByHandle(REQUEST_DEACTIVATEFILTER); }},
        {REQUEST_CREATESTMT, [](T& t, S& s) { t.CreateStatement(s); }},
        {REQUEST_PREPARESTMT, [](T& t, S& s) { t.StatementStep(s); }},
        {REQUEST_EXECUTESTMT, [](T& t, S& s) { t.StatementStep(s); }},
        {REQUEST_FREESTMT, [](T& t, S& s) { t.FreeStatement(s); }},
        {REQUEST_SAVERESULT, [](T& t, S& s) { t.StatementStep(s); }},
        {REQUEST_MODIFYOWNPASSWORD, [](T& t, S& s) { t.OwnPassword(s); }},
        {REQUEST_GETDBNAMES, [](T& t, S& s) { t.NameList(s, false); }},
        {REQUEST_GETPROCNAMES, [](T& t, S& s) { t.NameList(s, true); }},
        {REQUEST_GETDBUSER, [](T& t, S& s) { t.OwnRights(s); }},
        {REQUEST_GETSERVERNAME, [](T& t, S&) { t.PackText(t.FDataServer.Name()); }},
        {REQUEST_GETSERVERDESC, [](T& t, S&) { t.PackText(t.FDataServer.Description()); }},
        {REQUEST_GETDATETIME, [](T& t, S&) { t.PackDateTime(rtl::Now()); }},
        {REQUEST_GETUTCDATETIME, [](T& t, S&) { t.PackDateTime(t.FDataServer.GetUTCDateTime()); }},
        {REQUEST_PROCEDURE, [](T& t, S& s) { t.ServerProcedure(s); }},
        {REQUEST_READNEXTRECORDBLOCK, nullptr, [](C& c) { c.ReadRecordBlock(REQUEST_READNEXTRECORDBLOCK); }},
        {REQUEST_READPRIORRECORDBLOCK, nullptr, [](C& c) { c.ReadRecordBlock(REQUEST_READPRIORRECORDBLOCK); }},
        {REQUEST_READFIRSTRECORDBLOCK, nullptr, [](C& c) { c.ReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK); }},
        {REQUEST_READLASTRECORDBLOCK, nullptr, [](C& c) { c.ReadRecordBlock(REQUEST_READLASTRECORDBLOCK); }},
        {REQUEST_READABSOLUTERECORDBLOCK, nullptr,
         [](C& c) { c.ReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK); }},
        {REQUEST_READBOOKMARKRECORDBLOCK, nullptr,
         [](C& c) { c.ReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK); }},
        {REQUEST_REFRESHRECORDBLOCK, nullptr, [](C& c) { c.RefreshRecordBlock(); }},
        {REQUEST_ADDRECORDBLOCK, nullptr, [](C& c) { c.WriteRecordBlock(false); }},
        {REQUEST_UPDATERECORDBLOCK, nullptr, [](C& c) { c.WriteRecordBlock(true); }},
        {REQUEST_DELETERECORDBLOCK, nullptr, [](C& c) { c.DeleteRecordBlock(); }},
    };
    // The search below works only on a sorted table, so the build stops when an entry is out of
    // place: with codes 10, 20, 15 the check finds 15 after 20 and fails. A new request therefore
    // goes in at the place its code's value gives it, not beside related handlers or at the end.
    // Each code must also be listed once. Two neighbours with the same code count as sorted, since
    // neither is less than the other, and the search would return the first and never reach the
    // second.
    static_assert(std::is_sorted(std::begin(Handlers), std::end(Handlers),
                                 [](const THandler& a, const THandler& b) { return a.Code < b.Code; }));
    // A binary search, about seven comparisons for a table of some hundred entries. It gives the
    // first entry whose code is not less than the one asked for, which need not be a match. In a
    // table of 10, 20 and 30, asking for 20 gives the entry 20, asking for 25 gives the entry 30,
    // and asking for 31 gives the end. The comparison takes an entry on the left and a bare code
    // on the right, the one order lower_bound uses, so no dummy entry has to be made for the
    // search.
    const auto* it = std::lower_bound(std::begin(Handlers), std::end(Handlers), requestCode,
                                      [](const THandler& h, uint16_t code) { return h.Code < code; });
    // The end is tested first, because for a code above the last entry there is nothing to read a
    // code from. The comparison of codes then turns away one that falls in a gap, where the search
    // stopped at the next higher entry; without it the request would be served by a neighbour's
    // handler. A caller must test for null before using the result. The pointer itself can be kept
    // as long as needed, since the table is static and is never changed.
    return it != std::end(Handlers) && it->Code == requestCode ? it : nullptr;
}

}  // namespace quarry::server
