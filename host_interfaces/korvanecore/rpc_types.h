#pragma once
// Requests to node workers and their replies.

#include "frame/row_bits.h"
#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/rpc_base.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace korvanecore {

enum class StorageMetaChildrenLoadStatus {
    NOT_LOADED,
    LOADED,
};

// One entry of a storage listing (file, folder, object or prefix).
struct ObjectStorageMeta {
    QString name;
    QString key;
    std::optional<QString> prefix;
    QVariant size;
    bool is_folder = false;
    QVariant last_modified;
    StorageMetaChildrenLoadStatus children_loaded = StorageMetaChildrenLoadStatus::NOT_LOADED;
    std::vector<ObjectStorageMeta> children;
};

struct PreviewRequest {
    std::shared_ptr<ConnConf> conn_conf;
    // Names the request for APIManager::cancel_request; absent: it cannot be cancelled alone.
    std::optional<QString> request_id;
};

struct GetObjectStorageMetaRequest {
    std::shared_ptr<ConnConf> conn_conf;
    std::optional<QString> prefix;  // absent: the root
    int max_size = 1000;
    std::optional<QString> starting_token;
    std::optional<QString> element_uuid;
};

struct CreateFolderRequest {
    QString full_path;
    std::shared_ptr<ConnConf> conn_conf;
};

struct ListBucketsRequest {
    std::shared_ptr<ConnConf> conn_conf;
};

struct TestRelationalConnRequest {
    std::shared_ptr<ConnConf> conn_conf;
};

struct RunScriptRequest {
    QString script_path;
    bool run_as_sudo = false;
    bool wait_for_end = true;
};

using RpcRequest = std::variant<PreviewRequest, GetObjectStorageMetaRequest, CreateFolderRequest,
                                ListBucketsRequest, TestRelationalConnRequest, RunScriptRequest>;

// Name of the request's record, e.g. "PreviewRequest".
QString request_name(const RpcRequest& request);

class RpcResponse {
public:
    virtual ~RpcResponse() = default;
    OPResult op_result;
    virtual QString to_text() const;
};

struct SelectionStats {
    qint64 total_size_in_bytes = 0;
    qint64 sample_size_in_bytes = 0;
    double size_per_row = 0;
    qint64 total_rows = 0;
    bool total_rows_at_least = false;  // total_rows is a lower bound: the source has at least as many
};

// What the values of a column of a preview answer are, as the database types them.
enum class ColumnKind {
    TEXT,
    INTEGER,    // whole numbers, possibly beyond 64 bits (an unsigned BIGINT)
    DECIMAL,    // exact numbers of any precision, written in full (NaN, Infinity)
    FLOAT,      // binary floating point (NaN, Infinity)
    BOOLEAN,    // "true", "false"
    DATE_TIME,  // dates, times, intervals as the database writes them
    BINARY,     // bytes in hex ("\x0a1b")
};

class PreviewResponse : public RpcResponse {
public:
    QString csv_str;
    std::optional<SelectionStats> selection_stats;
    // One per column of csv_str where the answer knows them (a database's); absent for a file's,
    // whose kinds are read from the texts.
    std::optional<std::vector<ColumnKind>> column_kinds;
    // With column_kinds: per column, the rows (from 0) whose empty field is an empty text, where
    // every other empty field is a missing value (NULL); absent: none.
    std::optional<std::vector<RowBits>> empty_texts;
};

class GetObjectStorageMetaResponse : public RpcResponse {
public:
    std::optional<std::vector<ObjectStorageMeta>> meta_list;
};

class CreateFolderResponse : public RpcResponse {};

class ListBucketsResponse : public RpcResponse {
public:
    std::optional<QStringList> buckets;
};

class RunScriptResponse : public RpcResponse {
public:
    QString output;
    QString to_text() const override;
};

}  // namespace korvanecore
