#pragma once
// Connection configurations of the database kinds: the fields each kind declares with their
// form metadata (UIMap), construction by field name, validation, and a text form that never
// shows a secret.
//
// A kind is handed around as a value, its ConnConfClass: the class lists its fields (those of
// RelationalConnConf first, then its own), builds an empty configuration or one from field
// texts, and is reached from every configuration it built.

#include "host_interfaces/korvanecore/rpc_base.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvanecore {

class RelationalConnConf;

// How the connection form shows one field.
struct UIMap {
    bool auto_display = true;   // the field gets a row
    QString visible_name;       // label text; also names the field in error texts
    bool is_required = false;
    QString default_value;      // initial text (empty: none); also the value of a field not given
    QString tip;                // placeholder when there is no default (empty: none)
    bool is_password = false;   // typed text masked; never shown in a text form
};

// One field of a configuration class. `ui_map` present stands for the metadata key "ui_map".
struct ConnConfField {
    QString name;
    std::optional<UIMap> ui_map;
    // Checks a non-empty value; gives the error text, or nothing when the value is fine.
    std::function<std::optional<QString>(const QString& value)> check;
};

// Keyword arguments of a construction: `fields` maps field names to their texts.
struct ConnConfArgs {
    bool bypass_validation = false;
    std::optional<QString> sql_query;
    QMap<QString, QString> fields;
};

// (name of the offending field, error text); valid when the error text is absent or empty.
using ValidationResult = std::pair<std::optional<QString>, std::optional<QString>>;

// A configuration class as a value.
class ConnConfClass {
public:
    using Blank = std::function<std::shared_ptr<RelationalConnConf>()>;
    // Checks across fields, run once every field has passed its own checks.
    using Validator = std::function<ValidationResult(const RelationalConnConf&)>;

    // `base` lends its fields, which come first; `blank` makes an object of the C++ class.
    ConnConfClass(QString class_name, std::optional<KRVConn> kind, const ConnConfClass* base,
                  std::vector<ConnConfField> own_fields, Blank blank, Validator validator = {});

    const QString& class_name() const { return _class_name; }
    std::optional<KRVConn> kind() const { return _kind; }
    // Every field in declaration order, inherited ones first.
    const std::vector<ConnConfField>& fields() const { return _fields; }
    // The first field of that name, or null.
    const ConnConfField* field(const QString& name) const;
    const Validator& validator() const { return _validator; }

    // Builds a configuration. Throws std::invalid_argument for a field name the class does not
    // take (`sql_query` and `bypass_validation` among them: they are arguments of their own)
    // and, without bypass_validation, for a configuration that does not validate.
    std::shared_ptr<RelationalConnConf> make(const ConnConfArgs& args = {}) const;
    // An empty configuration, not validated.
    std::shared_ptr<RelationalConnConf> make_empty() const { return make({.bypass_validation = true}); }

    // The fields of RelationalConnConf itself (no form rows).
    static const ConnConfClass& relational_base();

private:
    QString _class_name;
    std::optional<KRVConn> _kind;
    std::vector<ConnConfField> _fields;
    std::vector<QString> _own_names;
    Blank _blank;
    Validator _validator;
};

// What every database kind carries: its connection fields by name, the query and the table a
// save writes to.
class RelationalConnConf : public ConnConf {
public:
    std::optional<QString> sql_query;
    std::optional<QString> target_table_name;

    // The class that built this configuration.
    virtual const ConnConfClass& conf_class() const = 0;
    std::optional<KRVConn> kind() const { return conf_class().kind(); }
    QString class_name() const override { return conf_class().class_name(); }

    // The field's text as given; a field not given holds its UIMap default (else empty).
    QString value(const QString& field_name) const;
    // The texts given at construction, by field name.
    const QMap<QString, QString>& values() const { return _values; }

    // Required fields must hold more than blanks; given values must pass their field's check;
    // then the class's own validator runs. The first failing field in declaration order is
    // reported. With log_error the failure is logged (field and error, never the value).
    ValidationResult validate(bool log_error = true) const;

    // Every field and the query; passwords and secret keys appear as "*****".
    QString to_text() const override;

private:
    friend class ConnConfClass;
    QMap<QString, QString> _values;
};

template <typename Derived>
class RelationalConnConfOf : public RelationalConnConf {
public:
    std::shared_ptr<ConnConf> clone() const override
    {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
    const ConnConfClass& conf_class() const override { return Derived::conn_conf_class(); }
};

class SqLiteConnConf : public RelationalConnConfOf<SqLiteConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class MYSQLConnConf : public RelationalConnConfOf<MYSQLConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class PostgreSQLConnConf : public RelationalConnConfOf<PostgreSQLConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class RedshiftConnConf : public RelationalConnConfOf<RedshiftConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class SnowflakeConnConf : public RelationalConnConfOf<SnowflakeConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class MSSQLConnConf : public RelationalConnConfOf<MSSQLConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class OracleConnConf : public RelationalConnConfOf<OracleConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class HiveHadoopConnConf : public RelationalConnConfOf<HiveHadoopConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class AthenaConnConf : public RelationalConnConfOf<AthenaConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class ElasticSearchConnConf : public RelationalConnConfOf<ElasticSearchConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
class AWSElasticSearchConnConf : public RelationalConnConfOf<AWSElasticSearchConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};
// A database the node reaches through one of its Qt SQL drivers (field `driver`, e.g. "QPSQL").
class CustomDBConnConf : public RelationalConnConfOf<CustomDBConnConf> {
public:
    static const ConnConfClass& conn_conf_class();
};

// The configuration class of a database kind, or null for a kind that is not a database.
const ConnConfClass* relational_conn_conf_class(KRVConn kind);

}  // namespace korvanecore
