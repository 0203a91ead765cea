/*
 * Names requests by their variant alternative and turns replies into text. The base reply shows
 * only its operation result; a script reply adds its output.
 */
#include "host_interfaces/korvanecore/rpc_types.h"

namespace korvanecore {

QString request_name(const RpcRequest& request)
{
    // There must be one overload for each RpcRequest alternative; std::visit does not compile if
    // one is missing.
    struct Namer {
        QString operator()(const PreviewRequest&) const { return "PreviewRequest"; }
        QString operator()(const GetObjectStorageMetaRequest&) const { return "GetObjectStorageMetaRequest"; }
        QString operator()(const CreateFolderRequest&) const { return "CreateFolderRequest"; }
        QString operator()(const ListBucketsRequest&) const { return "ListBucketsRequest"; }
        QString operator()(const TestRelationalConnRequest&) const { return "TestRelationalConnRequest"; }
        QString operator()(const RunScriptRequest&) const { return "RunScriptRequest"; }
    };
    return std::visit(Namer{}, request);
}

QString RpcResponse::to_text() const
{
    return op_result.to_text();
}

QString RunScriptResponse::to_text() const
{
    // The result's text, then " output=", then the script's output, which may be empty.
    return op_result.to_text() + " output=" + output;
}

}  // namespace korvanecore
