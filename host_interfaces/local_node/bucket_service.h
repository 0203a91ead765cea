#pragma once
// The local test node's object storage: the direct sub-folders of <node>/buckets are the
// buckets (once links are resolved: a link to the node's folder, to buckets/ or into a bucket
// is none), and a key is a path relative to its bucket's folder ("sales/2024/q1.csv"; a
// folder's key ends with "/": "sales/2024/").

#include "frame/read_stop.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/local_node/node_service.h"

#include <QString>

namespace local_node {

// Answers requests whose configuration is an S3ConnConf. Every request first checks the
// configuration's key pair against the pairs in <node>/buckets/buckets.ini, read by
// IniTextReader: each [section] header starts a pair, keys aws_access_key_id and
// aws_secret_access_key, each value exactly as written after "=" but for surrounding blanks;
// the offered pair is compared the same way. A missing or malformed file, a missing or wrong
// pair is a failed op_result beginning "Access denied", and nothing is listed or read. Replies
// never carry the secret key.
// - ListBucketsRequest: the names of the buckets (hidden ones left out), sorted; the
//   configuration's bucket is not read.
// - GetObjectStorageMetaRequest: one level of s3_bucket under the prefix (absent or empty: the
//   bucket's root; "data" and "data/" name the same folder), folders first then by name
//   regardless of case, at most max_size entries (a cut level says so in its message). Each
//   entry's prefix is the level's prefix ("" or ending with "/"); folders come NOT_LOADED.
// - PreviewRequest: the files of s3_keys sampled as one table (CsvSampler::sample_files, the
//   sampling fields of node files): a file key itself, a folder key the CSV files directly in
//   it by name; files whose header differs from the first one's are refused, naming them.
//   Parquet is refused, and so, at once and never waited on, is a key that is not a regular
//   file (a FIFO, a device), naming it.
// - CreateFolderRequest: the folder key full_path in s3_bucket, with its parents.
// Bucket names and keys stay inside their bucket's folder: an absolute key, a ".." component,
// a bucket name with a separator or a control character, or a link out of the bucket is refused.
// Messages name buckets and keys (a local folder as "s3://<bucket>/..."), never the node's local
// paths, and write control characters out as "\uXXXX".
// stop_all() ends the previews that run (their reads stop between blocks, files and draws) and
// later ones.
class BucketService : public NodeService {
public:
    static inline const QString BUCKETS_FOLDER = QStringLiteral("buckets");
    static inline const QString CREDENTIALS_FILE = QStringLiteral("buckets.ini");

    bool serves(const korvanecore::RpcRequest& request) const override;
    void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                const NodeRequestContext& context) override;
    void stop_all() override;

private:
    ReadStopFlag _stop{false};
};

// The local path of `key` (empty: the bucket's root) in the configuration's bucket on the node
// whose folder `resolver` confines, once the configuration's key pair is accepted; otherwise
// the refusal a request would get. The key need not exist. Shared with whatever copies keys on
// this machine (the application's transfer service).
NodePathResult locate_bucket_key(const NodePathResolver& resolver, const korvanecore::S3ConnConf& conf,
                                 const QString& key);

}  // namespace local_node
