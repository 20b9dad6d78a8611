// The main port's SQL requests: statements made, prepared, executed, their
// results saved and freed, and the host's server procedures.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteStatementMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "engine/core/engine/ServerInterface.h"
#include "engine/expr/ExpPacking.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerPaths.h"
#include "engine/server/ServerStatement.h"
#include "engine/server/ServerThread.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/parse/SqlParser.h"
#include "engine/sql/parse/SqlTree.h"

namespace quarry::server {

namespace {

// Client versions at which a message changes its shape. Mind the comparisons: the parameter count
// goes to versions above its number, the transaction list and the result handle start at theirs,
// and the old tokens are used up to and including theirs.
constexpr int64_t ParamCountVersion = 40300,
                  TransactionListVersion = 40600, ResultHandleVersion = 42400, OldTokenVersion = 40500;
// A bit number, not a mask: the rights word is tested with 1u << 4, which is 16. The numbers that
// RightFor returns count the same way.
constexpr uint8_t RightCreate = 4;
constexpr uint8_t BlobParamType = 3;
// One has-value byte, four bytes of length and four of buffer number: 1 + 4 + 4.
constexpr uint32_t BlobHeadSize = 9;

bool IsMemory(const std::string& name) { return CompareConfigNames(name, "Memory") == 0; }

// The right a statement of the type needs on its database; -1 for none.
int RightFor(const TSqlStatement& tree) {
    // Types not listed, such as sqStartTransaction and sqCommit, fall to the default, and with -1
    // both preparation and execution skip CheckRight. A new statement type that touches tables
    // therefore needs its own case here.
    switch (tree.FQueryType) {
        case sqSelect: return tree.FResultTableName.empty() ? 0 : 4;  // an INTO table is a table made
        case sqExportTable: return 0;
        case sqInsert: case sqImportTable: return 1;
        case sqUpdate: return 2;
        case sqDelete: case sqEmptyTable: return 3;
        case sqCreateTable: case sqCreateIndex: return 4;
        case sqAlterTable: return 5;
        case sqDropTable: case sqDropIndex: return 6;
        case sqRenameTable: return 7;
        case sqOptimizeTable: case sqVerifyTable: case sqRepairTable: case sqUpgradeTable: return 8;
        default: return -1;
    }
}

// The bytes a value of the type needs after its has-value byte: the engine
// reads that many whatever size the definition claims.
uint16_t ValueSizeNeeded(uint8_t dataType) {
    // The sizes leave out the has-value byte, as DataSize does. The default of 1 means that a
    // value marked present must have at least one byte.
    switch (dataType) {
        case ftDate: case ftInteger: case ftTime: return 4;
        case ftFloat: case ftTimestamp: case ftLargeInt: return 8;
        case ftBoolean: case ftSmallInt: case ftWord: return 2;
        case ftBCD: return 34;
        default: return 1;
    }
}

// A parameter list of a request: the count, the definitions, then the values
// (BLOBs as a 9-byte head and their bytes). Every count and size is checked
// against what the request holds before anything is allocated.
void UnpackRequestParameters(TRequestItems& items, TDataEngine& engine, TProcedureParams& params) {
    // Three passes over the list: read the definitions, lay out the record, then read the values
    // into it. The layout is worked out here and never taken from the client, since the later
    // passes and the engine index the record by these offsets.
    params = TProcedureParams{};
    const uint16_t count = items.Value<uint16_t>();
    // One definition at a time: only what the request holds is ever allocated.
    for (uint16_t i = 0; i < count; ++i) {
        TFieldDefinition definition{};
        if (items.Unpack(&definition, sizeof definition) != sizeof definition) engine.RaiseError(QUARRY_UNCOMPRESS);
        params.Definitions.push_back(definition);
    }
    // Each value takes its DataSize and one has-value byte. An ftInteger of size 4 followed by a
    // BLOB gives the offsets 0 and 5 and a total of 5 + 9 = 14.
    uint32_t total = 0;
    for (TFieldDefinition& definition : params.Definitions) {
        // In the record a BLOB is a length and a buffer number of four bytes each, whatever size
        // the client claimed. The fixed size keeps the writes to slot + 1 and slot + 5 below
        // inside the slot.
        if (definition.DataType == BlobParamType) definition.DataSize = 8;
        definition.ExpressionTokens = 0;
        // Offset has 16 bits, so the start of a value must not pass 65535 or the cast would wrap
        // it onto an earlier slot. The last value may still end beyond that, because only starts
        // are stored.
        if (total > 0xFFFF) engine.RaiseError(QUARRY_UNCOMPRESS);
        definition.Offset = uint16_t(total);
        total += uint32_t(definition.DataSize) + 1;
    }
    // Sized once, after the layout is complete, so the slot pointers below stay valid. The zeros
    // mean that a slot starts out without a value.
    params.RecordBuffer.assign(total, 0);
    for (const TFieldDefinition& definition : params.Definitions) {
        uint8_t* slot = params.RecordBuffer.data() + definition.Offset;
        if (definition.DataType != BlobParamType) {
            items.Unpack(slot, uint32_t(definition.DataSize) + 1);
            // A value shorter than its type would be read past its end.
            if (slot[0] != 0 && definition.DataSize < ValueSizeNeeded(definition.DataType))
                engine.RaiseError(QUARRY_UNCOMPRESS);
            continue;
        }
        // Byte 0 tells whether there is a value and bytes 1 to 4 hold the length. The number the
        // client put in bytes 5 to 8 is not used; the slot gets one assigned here.
        uint8_t head[BlobHeadSize] = {};
        items.Unpack(head, BlobHeadSize);
        uint32_t length;
        std::memcpy(&length, head + 1, 4);
        std::vector<uint8_t> contents = items.Bytes(length);
        // Bytes may return less than was asked for; a BLOB cut short refuses the request, so the
        // length stored in the slot always matches its buffer.
        if (contents.size() != length) engine.RaiseError(QUARRY_UNCOMPRESS);
        params.BlobBuffers.push_back(std::move(contents));
        // Taken after the push, so numbers start at 1: the first BLOB is number 1 in
        // BlobBuffers[0]. Readers subtract 1 and treat 0 as no buffer.
        const uint32_t number = uint32_t(params.BlobBuffers.size());
        slot[0] = head[0];
        // Slots lie at arbitrary byte offsets, so the integers are copied rather than accessed
        // through a cast pointer.
        std::memcpy(slot + 1, &length, 4);
        std::memcpy(slot + 5, &number, 4);
    }
}

// The engine reads a BLOB parameter through the reference behind its
// has-value byte: its length and its copy in TParameterBlobs. The wire and
// the procedure interface carry the buffer's number there instead.
std::vector<uint8_t> BindableRecord(const TProcedureParams& params, TParameterBlobCopies& copies) {
    // Works on a copy, so params keeps its buffer numbers. For a second BLOB of 300 bytes the slot
    // holds 300 and 2; in the copy it becomes a reference with Length 300 and the handle that
    // copies.Add returned. The record is usable only while copies lives.
    std::vector<uint8_t> record = params.RecordBuffer;
    for (const TFieldDefinition& definition : params.Definitions) {
        if (definition.DataType != BlobParamType) continue;
        uint8_t* slot = record.data() + definition.Offset;
        uint32_t number;
        std::memcpy(&number, slot + 5, 4);
        TBlobParameterReference reference{0, NoHandle};
        // A number outside the list and an empty buffer both leave the reference at length 0 with
        // NoHandle. The has-value byte in slot[0] is not touched, so an empty BLOB stays distinct
        // from a missing one.
        if (number >= 1 && number <= params.BlobBuffers.size()) {
            const std::vector<uint8_t>& bytes = params.BlobBuffers[number - 1];
            reference.Length = int32_t(bytes.size());
            if (!bytes.empty()) reference.Handle = copies.Add(std::string(bytes.begin(), bytes.end()));
        }
        EncodeBlobParameterReference(reference, slot + 1);
    }
    return record;
}

}  // namespace

TSqlQueryStatement& TServerThread::GetQueryStatement(TServerSession& session) {
    // Consumes the handle from the request, so it must run before the other items are read.
    const int32_t handle = Items().Value<int32_t>();
    // The cast gives null both for a handle the session does not know and for an entry of another
    // type, and both end in the same error. Callers rely on it when they cast the result down to
    // TServerStatement without a test.
    auto* statement = dynamic_cast<TServerStatement*>(session.FindQueryStatement(handle));
    if (!statement) FDataServer.Engine().RaiseError(QUARRY_REMOTEINVREQUEST);
    return *statement;
}

// Takes the statements made on one database out of the session's tables without deleting them,
// since the database frees them itself. The result cursor's entry goes first, while its statement
// can still be found. When the destructor runs later, it finds neither entry and leaves the tables
// alone.
void TServerThread::ForgetHandlesOn(TServerSession& session, TDataDirectory& database) {
    // The statements go with the database; their entries go now.
    for (int32_t handle = 1; handle <= 2048; ++handle) {
        auto* statement = dynamic_cast<TServerStatement*>(session.FindQueryStatement(handle));
        if (statement && &statement->DataDirectory() == &database) {
            statement->FreeResultHandle();
            session.RemoveQueryStatement(*statement);
        }
    }
}

void TServerThread::CreateStatement(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    // The database owns the statement (its close frees it); the session's table only names it.
    auto* statement = new TServerStatement(database, session);
    // Until the statement is in the session's table the client has no handle to free it by, so a
    // failed entry deletes it at once.
    try {
        session.AddQueryStatement(*statement);
    } catch (...) {
        delete statement;
        throw;
    }
    BeginPack();
    // The handle from the session's statement table, which the client sends back and
    // GetQueryStatement looks up.
    PackValue<uint32_t>(uint32_t(statement->THandleObject::Handle()));
    EndPack();
}

void TServerThread::StatementStep(TServerSession& session) {
    const uint16_t requestCode = RequestHeader().Code;
    // Stands outside the try block: without a statement there is no text to log, so this error
    // goes to the handler in Dispatch.
    TSqlQueryStatement& statement = GetQueryStatement(session);
    try {
        if (requestCode == REQUEST_PREPARESTMT) {
            PrepareStatement(session, statement);
        } else if (requestCode == REQUEST_EXECUTESTMT) {
            ExecuteStatement(session, statement);
        } else {
            // This tests the right on the statement's own database; SaveTargetFolder tests the one
            // on a different target database that the client names.
            session.CheckRight(statement.DataDirectory(), RightCreate);
            const std::string database = Items().UnpackString(255);
            const std::string table = Items().UnpackString(255);
            const bool sendProgress = Items().Bool();
            const std::string folder = SaveTargetFolder(session, statement, database);
            // The callback gets this thread as its data. A null callback switches progress off for
            // a client that did not ask for it.
            statement.SetProgressCallback(this, sendProgress ? ServerProgressCallback : nullptr);
            statement.SaveResultToTable(folder, table, sendProgress);
            statement.SetProgressCallback(nullptr, nullptr);
            BeginPack();
            EndPack();
        }
    } catch (...) {
        // The statement outlives the request, so it must not keep a callback that points to this
        // thread. This covers a save that throws before its own clearing line.
        statement.SetProgressCallback(nullptr, nullptr);
        // The log shows the statement, its passwords masked.
        SendException(std::current_exception(), session.FUserName, statement.MaskedStatementText());
    }
}

void TServerThread::FreeStatement(TServerSession& session) {
    // The downcast holds because GetQueryStatement accepts nothing but a TServerStatement. The
    // delete needs the derived type's destructor to give up both table entries.
    auto& statement = static_cast<TServerStatement&>(GetQueryStatement(session));
    delete &statement;  // leaves the database's list and the session's tables
    BeginPack();
    EndPack();
}

std::string TServerThread::SaveTargetFolder(TServerSession& session, TSqlQueryStatement& statement,
                                            const std::string& database) {
    // The client names a database, never a folder: only the configuration
    // turns a name into a place on the server's disks.
    if (database.empty()) return statement.DataDirectory().InMemory() ? "Memory" : statement.DataDirectory().Directory();
    // Answered before the configuration is asked, so the name needs no entry there. An empty name
    // was handled above and means the statement's own database.
    if (IsMemory(database)) return "Memory";
    TConfiguration& configuration = FDataServer.ServerConfiguration();
    std::string folder;
    TErrorContext context;
    context.DatabaseName = database;
    context.UserName = session.FUserName;
    context.RemoteName = FDataServer.Name();
    // Fills folder if the user may see the database. The right to create is a separate test after
    // it, with its own error, so being listed for a database is not enough to save into it.
    if (!configuration.CheckForDatabase(session.FUserName, database, folder))
        FDataServer.Engine().RaiseError(QUARRY_REMOTENODB, context);
    if (!(configuration.GetDatabaseRights(session.FUserName, database) & (1u << RightCreate)))
        FDataServer.Engine().RaiseError(QUARRY_REMOTENOTAUTH, context);
    return folder;
}

uint32_t TServerThread::ResultRights(TServerSession& session, TSqlQueryStatement& statement) const {
    TDataCursor* result = statement.ResultTable();
    TConfiguration& configuration = FDataServer.ServerConfiguration();
    // Without a result there is nothing to have rights on, so no bit is set.
    if (!result) return 0;
    const std::string& name = result->DataDirectory().Name();
    // A canned result is a table the query made for this session: it reads and
    // writes it as its owner. A live result is the source table itself, under
    // the user's rights on its database.
    if (statement.IsLiveResult() && !IsMemory(name)) return configuration.GetDatabaseRights(session.FUserName, name);
    // A live result in the Memory database ends here too, since its name is not looked up in the
    // configuration.
    return configuration.GetAdminRights();
}

// Parses the text once to learn which right it needs, then lets the statement prepare the same
// text, and packs a reply whose length depends on the statement type. ExecuteStatement later
// relies on the right stored here.
void TServerThread::PrepareStatement(TServerSession& session, TSqlQueryStatement& statement) {
    TPrepareStatementRequest prepare;
    Items().Read(prepare, FClientVersion);
    const int32_t line = prepare.Line, column = prepare.Column;
    // Both wishes have to be set before the preparation below, which settles whether the result is
    // live.
    statement.SetWantLiveResult(prepare.WantLiveResult);
    statement.SetMaxNumOfRows(prepare.MaxRows);
    // A view into prepare.Text, so prepare must stay alive and unchanged until the statement is
    // prepared.
    const std::string_view sql(prepare.Text);
    {
        // The right is tested before preparation opens or makes anything.
        TSqlParser parser;
        parser.SetErrorDatabaseName(statement.ProperDataDirectoryName());
        const std::unique_ptr<TSqlStatement> tree = parser.Parse(sql, line, column);
        const int right = RightFor(*tree);
        if (right >= 0) session.CheckRight(statement.DataDirectory(), uint8_t(right));
        // Kept even when it is -1, so a statement prepared again with another text does not carry
        // over the right of the earlier one.
        static_cast<TServerStatement&>(statement).SetNeededRight(right);
    }
    statement.PrepareStatement(sql, line, column);
    const uint8_t type = statement.StatementType();
    if ((type == sqExportTable || type == sqImportTable) && statement.DataQuery()) {
        // The file of an exchange lies where the client may name files.
        std::string& file = statement.DataQuery()->Tree().FResultFile;
        // Assigned through the reference, so the query's own tree holds the confined path by the
        // time the statement is executed.
        file = ConfineClientPath(FDataServer, statement.DataDirectory(), file);
    }
    BeginPack();
    PackValue<uint8_t>(type);
    PackBool(statement.IsLiveResult());
    PackBool(statement.InPlaceResult());
    PackBool(statement.SelectAllColumns());
    // A client at exactly 40300 does not get the count; the first one to get it is above that.
    if (FClientVersion > ParamCountVersion) PackValue<int32_t>(int32_t(statement.ParametersCount()));
    // For other types the reply ends with the table name; the cursor blocks below belong to
    // SELECT.
    if (type != sqSelect) {
        PackString(statement.TableName());
        EndPack();
        return;
    }
    TDataCursor* result = statement.ResultTable();
    if (!result) FDataServer.Engine().RaiseError(QUARRY_SQLEXEC);
    // Set before the cursor blocks are packed, so requests on this cursor meet the rights worked
    // out for this user.
    result->DataDirectory().SetServerRights(ResultRights(session, statement));
    if (statement.IsLiveResult()) {
        PackString(result->DataDirectory().Name());
        if (FClientVersion >= ResultHandleVersion) PackValue<uint32_t>(uint32_t(result->DataDirectory().Handle()));
    }
    // ResultHandle enters the cursor in the session's table on first use, and this handle is what
    // the client later names the cursor by.
    PackResultCursorInfo(static_cast<TServerStatement&>(statement).ResultHandle(), *result);
    // A canned result always brings its table information. A live one brings it only if this
    // cursor is the table's single user.
    if (!statement.IsLiveResult() || (result->DataTable() && result->DataTable()->ClientUseCount() == 1))
        PackTableInfo(*result);
    PackCursorState(*result);
    PackValue<uint8_t>(result->IndexPos());
    // A live cursor belongs to the source table, so a narrower choice of columns has to be
    // described separately.
    if (statement.IsLiveResult() && !statement.SelectAllColumns()) PackResultFields(*result);
    EndPack();
}

void TServerThread::ExecuteStatement(TServerSession& session, TSqlQueryStatement& statement) {
    TProcedureParams params;
    // The parameters come before the options in the request, so the two reads cannot change
    // places.
    UnpackRequestParameters(Items(), FDataServer.Engine(), params);
    TExecuteStatementOptions options;
    Items().Read(options, FClientVersion);
    const bool genPlan = options.GenPlan;
    const bool sendProgress = options.SendProgress;
    const bool sendDataLost = options.SendDataLost;
    const bool sendLog = options.SendLog;
    const uint8_t type = statement.StatementType();
    // Rights may have been taken away since the preparation.
    const int right = static_cast<TServerStatement&>(statement).NeededRight();
    if (right >= 0) session.CheckRight(statement.DataDirectory(), uint8_t(right));
    // Clears the callbacks on return and on a throw alike, since they point to this thread and the
    // statement lives on. It is declared before the first of them is set.
    struct TClear {
        TSqlQueryStatement& Statement;
        ~TClear() {
            Statement.SetAbortProgressCallback(nullptr, nullptr);
            Statement.SetProgressCallback(nullptr, nullptr);
            Statement.SetSteppedProgressCallback(nullptr, nullptr);
            Statement.SetDataLostCallback(nullptr, nullptr);
            Statement.SetLogCallback(nullptr, nullptr);
        }
    } clear{statement};
    // The range tests lean on the order of the statement type values: a type inserted between two
    // bounds joins that group without any change here.
    if (type >= sqSelect && type <= sqDelete) {
        statement.SetAbortProgressCallback(this, sendProgress ? ServerAbortProgressCallback : nullptr);
    } else if (type == sqAlterTable || type == sqCreateIndex) {
        statement.SetProgressCallback(this, sendProgress ? ServerProgressCallback : nullptr);
        statement.SetDataLostCallback(this, sendDataLost ? ServerDataLostCallback : nullptr);
    } else if (type >= sqOptimizeTable && type <= sqImportTable) {
        statement.SetProgressCallback(this, sendProgress ? ServerProgressCallback : nullptr);
    } else if (type >= sqVerifyTable && type <= sqUpgradeTable) {
        statement.SetSteppedProgressCallback(this, sendProgress ? ServerSteppedProgressCallback : nullptr);
        statement.SetLogCallback(this, sendLog ? ServerLogCallback : nullptr);
    }
    // Pointers into params.Definitions, so that vector must not grow before the execution is over.
    std::vector<const TFieldDefinition*> definitions;
    for (const TFieldDefinition& definition : params.Definitions) definitions.push_back(&definition);
    // Declared here so that it outlives ExecuteStatement: the record carries handles into it, not
    // the BLOB bytes.
    TParameterBlobCopies copies;
    const std::vector<uint8_t> record = BindableRecord(params, copies);
    TDataCursor* resultSet = nullptr;
    std::string plan;
    statement.ExecuteStatement(resultSet, uint16_t(definitions.size()), definitions.data(), record.data(),
                               record.size(), genPlan, plan);
    BeginPack();
    TExecuteStatementReply reply;
    reply.ExecutionTime = statement.ExecutionTime();
    reply.RowsAffected = statement.RowsAffected();
    reply.Plan = std::move(plan);
    PackMessage(reply, FClientVersion, genPlan);
    const std::string& user = session.FUserName;
    const std::string text = statement.MaskedStatementText();
    switch (type) {
        case sqSelect:
            if (resultSet) {
                // Worked out anew at each execution, because the user's rights may have changed
                // since the preparation.
                const uint32_t rights = ResultRights(session, statement);
                resultSet->DataDirectory().SetServerRights(rights);
                PackValue<uint32_t>(rights);
                PackCursorState(*resultSet);
            }
            break;
        case sqStartTransaction:
            if (FClientVersion >= TransactionListVersion) {
                const std::vector<TDataTable*>& tables = statement.DataDirectory().TransactionDataTableList();
                const bool restricted = statement.DataDirectory().RestrictedTransaction();
                // Zero stands for a transaction without restriction. One restricted to two tables
                // sends 2 and then the two names.
                PackValue<uint32_t>(restricted ? uint32_t(tables.size()) : 0);
                if (restricted)
                    for (TDataTable* table : tables) PackString(table->TableName());
                FDataServer.Write(lcInformation, leNone,
                                  (restricted ? "Restricted transaction started [" : "Transaction started [") + text +
                                      "]",
                                  LogClient(user));
            }
            break;
        case sqCommit:
            FDataServer.Write(lcInformation, leNone, "Transaction committed [" + text + "]", LogClient(user));
            break;
        case sqRollback:
            FDataServer.Write(lcInformation, leNone, "Transaction rolled back [" + text + "]", LogClient(user));
            break;
        default: break;
    }
    EndPack();
}

void TServerThread::ServerProcedure(TServerSession& session) {
    const std::string name = Items().UnpackString(255);
    // Tested for this user before the parameters are unpacked, so a refused call costs no buffers
    // and never reaches the procedure.
    if (!FDataServer.ServerConfiguration().CheckForProcedure(session.FUserName, name)) {
        TErrorContext context;
        context.Message = name;
        context.UserName = session.FUserName;
        context.RemoteName = FDataServer.Name();
        FDataServer.Engine().RaiseError(QUARRY_ERR_11300, context);
    }
    TProcedureParams in, out;
    UnpackRequestParameters(Items(), FDataServer.Engine(), in);
    FDataServer.Engine().ServerInterface().ServerProcedure(session.DataSession(), name, in, out);
    BeginPack();
    PackValue<uint16_t>(uint16_t(out.Definitions.size()));
    for (const TFieldDefinition& definition : out.Definitions) {
        // Changed on a copy, so the procedure's output stays as it was. The token field goes out
        // as zero, just as it is cleared in definitions that come in.
        TFieldDefinition sent = definition;
        sent.ExpressionTokens = 0;
        Pack(&sent, sizeof sent);
    }
    for (const TFieldDefinition& definition : out.Definitions) {
        const bool blob = definition.DataType == BlobParamType;
        // A BLOB slot is 9 bytes whatever DataSize the procedure set; an ftInteger of size 4 gives
        // 5.
        const size_t width = blob ? BlobHeadSize : size_t(definition.DataSize) + 1;
        std::vector<uint8_t> slot(width, 0);
        // A slot that does not fit in the record is sent as zeros, which means no value. With
        // offset 10, width 5 and a record of 12 bytes, 15 exceeds 12 and nothing is copied, yet
        // the client still gets the 5 bytes its definition announces.
        if (size_t(definition.Offset) + width <= out.RecordBuffer.size())
            std::memcpy(slot.data(), out.RecordBuffer.data() + definition.Offset, width);
        if (!blob) {
            Pack(slot.data(), uint32_t(width));
            continue;
        }
        uint32_t length, number;
        std::memcpy(&length, slot.data() + 1, 4);
        std::memcpy(&number, slot.data() + 5, 4);
        const std::vector<uint8_t>* contents =
            number >= 1 && number <= out.BlobBuffers.size() ? &out.BlobBuffers[number - 1] : nullptr;
        // Lowered to what the buffer holds: a slot claiming 100 bytes over a buffer of 40 sends
        // 40. The head must agree with the bytes after it, or the client would read the next value
        // from the wrong place.
        length = contents ? uint32_t(std::min<size_t>(length, contents->size())) : 0;
        uint8_t head[BlobHeadSize] = {};
        head[0] = slot[0];
        std::memcpy(head + 1, &length, 4);
        Pack(head, BlobHeadSize);
        Pack(contents ? contents->data() : nullptr, length);
    }
    EndPack();
}

// ---- result cursor blocks --------------------------------------------------------

void TServerThread::PackResultCursorInfo(int32_t handle, TDataCursor& cursor) {
    // The handle names the entry in the session's cursor table, not the statement.
    PackValue<uint32_t>(uint32_t(handle));
    PackString(cursor.TableName());
    PackBool(cursor.Exclusive());
    PackBool(cursor.Temporary());
    PackBool(cursor.ResultSet());
    PackBool(cursor.SourceTable());
}

void TServerThread::PackResultFields(TDataCursor& cursor) {
    const uint16_t count = cursor.FieldCount();
    PackValue<uint16_t>(count);
    for (uint16_t pos = 1; pos <= count; ++pos) {
        TFieldDefinition field = cursor.GetFieldDefinitionByPos(pos);
        // Field positions count from 1 and calculated expressions from 0, so field 1 has
        // expression 0.
        TExpToken* tree = cursor.CalcExpression(pos - 1);
        field.ExpressionTokens = 0;
        Pack(&field, sizeof field);
        // A plain field ends here with no length after it; the ExpressionField flag just sent
        // tells the client whether one follows.
        if (!field.ExpressionField) continue;
        std::vector<uint8_t> packed;
        // A field marked as an expression but without a tree still sends a length, zero, so the
        // reader stays in step.
        if (!tree) {
        } else if (FClientVersion <= OldTokenVersion) {
            // Renumbered on a copy: other clients keep reading the tree as it is.
            TExpTreeHolder copy{CopyExpression(tree)};
            // Changes the tree in place, which is why it gets the copy; the holder frees that copy
            // at the end of the branch.
            ConvertToOldTokenTypes(copy.Tree);
            PackExpression(copy.Tree, packed);
        } else {
            PackExpression(tree, packed);
        }
        PackValue<uint32_t>(uint32_t(packed.size()));
        Pack(packed.data(), uint32_t(packed.size()));
    }
}

}  // namespace quarry::server
