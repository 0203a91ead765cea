#pragma once
// Reads the source of a load answer into a table, with the answer's sampling: a local file
// directly, anything else (node files, S3 keys, database queries) as a preview request to a
// worker on the answer's node, whose answer becomes the table as the preview panel shows it
// (preview_frame: a database's column kinds kept).

#include "frame/read_stop.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>
#include <optional>

class DataFrame;

struct LoadReadResult {
    std::shared_ptr<DataFrame> df;  // null exactly when error is set
    std::optional<QString> error;   // a sentence for the user
    bool stopped = false;           // the read was asked to stop (error says so): nothing to show
};

// The rows read are those loaded into the application: the technique ("All", "Top", "Random",
// "Bottom" in any case; absent: top) applied to the source with `sample_size_app` rows, or
// `sample_size` when no application count was given (a quick load), or DEFAULT_ROWS. Taking the
// application's rows straight from the source gives the same rows as sampling `sample_size` on
// the node and then the application's rows from that sample by the same technique.
//
// Stateless apart from the API manager; read() blocks and may run on any thread.
class LoadReader {
public:
    static constexpr qint64 DEFAULT_ROWS = 1000;

    explicit LoadReader(std::shared_ptr<korvanecore::APIManager> rpc_hub);

    // Never throws: a failure is a result with an error. A local file that is not a regular file
    // (a FIFO, a device, a link to one) is refused at once, naming its kind, without being
    // opened for reading. Once `stop` is set, a local file's read ends between blocks, and a
    // read that was asked to stop answers `stopped` whatever it got.
    LoadReadResult read(const std::shared_ptr<korvanecore::ConnConf>& conn_conf,
                        const std::shared_ptr<korvanecore::CloudNode>& node, const ReadStopFlag* stop = nullptr) const;

    // The rows to read; absent: all of them.
    static std::optional<qint64> rows_to_read(const korvanecore::ConnConf& conn_conf);
    // How the source is named to the user, on one line with what acts on a text written out
    // (FilePathUtil::printable): the path, "s3://bucket/key", or the configuration's text
    // (secrets masked; the query's line breaks read as spaces).
    static QString source_text(const korvanecore::ConnConf& conn_conf);
    // Whether the source is a file or key (local, node file, S3), named by its path: a reason
    // for it names that path too.
    static bool names_a_file(const korvanecore::ConnConf& conn_conf);
    // The worksheet's tab name: the file's or key's name without its suffix (control characters
    // escaped), "<database> query" for a database, else the configuration's kind.
    static QString worksheet_name(const korvanecore::ConnConf& conn_conf);

private:
    LoadReadResult _read(const std::shared_ptr<korvanecore::ConnConf>& conn_conf,
                         const std::shared_ptr<korvanecore::CloudNode>& node, const ReadStopFlag* stop) const;
    LoadReadResult _read_local(const korvanecore::LocalFileConnConf& conn_conf, const ReadStopFlag* stop) const;
    LoadReadResult _read_on_node(const korvanecore::ConnConf& conn_conf,
                                 const std::shared_ptr<korvanecore::CloudNode>& node) const;

    std::shared_ptr<korvanecore::APIManager> _rpc_hub;
};
