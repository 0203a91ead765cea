#pragma once
// Connection configurations (one kind per kind of source) and engine configurations.

#include "host_interfaces/korvanecore/basics.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DataFrame;

namespace korvanecore {

// What to connect to, plus the sampling choice of a load.
class ConnConf {
public:
    virtual ~ConnConf() = default;

    std::optional<QString> sampling_method;
    std::optional<qint64> sample_size;      // rows sampled on the node
    std::optional<qint64> sample_size_app;  // rows loaded into the application

    // An independent copy, e.g. for a worker thread that sends it.
    virtual std::shared_ptr<ConnConf> clone() const = 0;
    virtual QString class_name() const = 0;
    virtual QString to_text() const;

protected:
    QString sampling_text() const;
};

template <typename Derived>
class ConnConfBase : public ConnConf {
public:
    std::shared_ptr<ConnConf> clone() const override
    {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
};

class LocalFileConnConf : public ConnConfBase<LocalFileConnConf> {
public:
    explicit LocalFileConnConf(std::optional<QString> file_path = std::nullopt)
        : file_path(std::move(file_path)) {}

    std::optional<QString> file_path;

    QString class_name() const override { return "LocalFileConnConf"; }
    QString to_text() const override;
};

class NodeFileConnConf : public ConnConfBase<NodeFileConnConf> {
public:
    explicit NodeFileConnConf(std::optional<QString> file_path = std::nullopt)
        : file_path(std::move(file_path)) {}

    std::optional<QString> file_path;

    QString class_name() const override { return "NodeFileConnConf"; }
    QString to_text() const override;
};

class S3ConnConf : public ConnConfBase<S3ConnConf> {
public:
    struct Args {
        std::optional<QString> sampling_method;
        std::optional<qint64> sample_size;
        std::optional<QString> aws_access_key_id;
        std::optional<QString> aws_secret_access_key;
        std::optional<QString> s3_bucket;
        std::optional<QStringList> s3_keys;
    };
    S3ConnConf() = default;
    explicit S3ConnConf(Args args);

    std::optional<QString> aws_access_key_id;
    std::optional<QString> aws_secret_access_key;
    std::optional<QString> s3_bucket;
    std::optional<QStringList> s3_keys;

    QString class_name() const override { return "S3ConnConf"; }
    QString to_text() const override;  // never shows the secret
};

// A table already in memory.
class InMemoryConnConf : public ConnConfBase<InMemoryConnConf> {
public:
    explicit InMemoryConnConf(std::shared_ptr<DataFrame> df = nullptr) : df(std::move(df)) {}

    std::shared_ptr<DataFrame> df;

    QString class_name() const override { return "InMemoryConnConf"; }
};

// The engine that runs a load.
class EngConf {
public:
    virtual ~EngConf() = default;
    virtual KRVEng kind() const = 0;
};

template <KRVEng K>
class EngConfOf : public EngConf {
public:
    KRVEng kind() const override { return K; }
};

class PandasEngConf : public EngConfOf<KRVEng::PANDAS> {};
class DaskEngConf : public EngConfOf<KRVEng::DASK> {};
class RapidsEngConf : public EngConfOf<KRVEng::RAPIDS> {};
class RapidsMultiEngConf : public EngConfOf<KRVEng::RAPIDS_MULTI> {};
class SparkEngConf : public EngConfOf<KRVEng::SPARK> {};

}  // namespace korvanecore

// The database kinds.
#include "host_interfaces/korvanecore/rpc_base_relational.h"
