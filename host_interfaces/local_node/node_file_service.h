#pragma once
// The local test node's files: folder listings, CSV previews and folder creation for
// node-file configurations.

#include "frame/read_stop.h"
#include "host_interfaces/local_node/node_service.h"

namespace local_node {

// - GetObjectStorageMetaRequest with NodeFileConnConf: one folder level (absent or empty
//   prefix: the node's folder), folders first then by name regardless of case, at most
//   max_size entries; keys are absolute local paths; folders NOT_LOADED; hidden entries
//   left out; a link with its own size and time, never its target's. A starting_token is
//   refused (listings are not paged).
// - PreviewRequest with NodeFileConnConf for CSV files: sampling_method TOP, BOTTOM,
//   RANDOM or ALL in any case (absent: TOP), sample_size rows (absent: 1000); csv_str is the
//   header and the sampled rows; selection_stats as CsvSampler describes.
// - CreateFolderRequest with NodeFileConnConf (or none): the folder and its parents.
// stop_all() ends the previews that run (their reads stop between blocks) and later ones.
class NodeFileService : public NodeService {
public:
    static constexpr qint64 DEFAULT_SAMPLE_ROWS = 1000;

    bool serves(const korvanecore::RpcRequest& request) const override;
    void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                const NodeRequestContext& context) override;
    void stop_all() override;

private:
    ReadStopFlag _stop{false};
};

// Lists one level of the local folder `folder` (already resolved inside the node's folder):
// folders first then by name regardless of case, at most request.max_size entries, keys the
// absolute local paths, a link's size and time its own (lstat); a starting_token or a negative
// max_size is refused. A cut listing succeeds with the note "Showing the first 1,000 of 1,234
// entries" as its message. Shared by every family that lists folders (node files, bucket keys).
void list_local_folder(const QString& folder, const korvanecore::GetObjectStorageMetaRequest& request,
                       korvanecore::GetObjectStorageMetaResponse& reply);

// Creates the local folder `path` (already resolved inside the node's folder) with its parents;
// an existing folder is fine. Shared by every family that creates folders.
korvanecore::OPResult create_local_folder(const QString& path);

// Answers a preview of the local file `path` (already resolved inside the node's folder) with
// the sampling of `conf`: CSV files only; a Parquet file or another kind is a failed reply, and
// so, at once and never waited on, is a path that is not a regular file (a FIFO, a device).
// Shared by every family that previews files (node files, bucket keys). Once `stop` is set the
// read ends and the reply says that the preview was stopped.
void preview_file(const QString& path, const korvanecore::ConnConf& conf, korvanecore::PreviewResponse& reply,
                  quint64 random_seed, const ReadStopFlag* stop = nullptr);

// The failure of a preview of `what` whose read the node's stop ended.
korvanecore::OPResult preview_stopped(const QString& what);

}  // namespace local_node
