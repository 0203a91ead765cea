#pragma once
// Configuration classes made for the tests: each field kind the form treats differently, a
// class without form fields, one whose validation the test scripts, and one that displays a
// field named like a construction argument.

#include "host_interfaces/korvanecore/rpc_base.h"

namespace sql_test {

using korvanecore::ConnConfClass;
using korvanecore::KRVConn;
using korvanecore::RelationalConnConfOf;
using korvanecore::UIMap;
using korvanecore::ValidationResult;

// Lends one field, so the form must list inherited fields first.
inline const ConnConfClass& form_base_class()
{
    static const ConnConfClass c("FormBaseConnConf", std::nullopt, &ConnConfClass::relational_base(),
                                 {{"inherited", UIMap{.visible_name = "Inherited", .is_required = true}, {}}}, {});
    return c;
}

class FormTestConnConf : public RelationalConnConfOf<FormTestConnConf> {
public:
    static const ConnConfClass& conn_conf_class()
    {
        static const ConnConfClass c(
            "FormTestConnConf", KRVConn::CUSTOM_DB, &form_base_class(),
            {{"no_ui", std::nullopt, {}},
             {"hidden", UIMap{.auto_display = false, .visible_name = "Hidden", .default_value = "30"}, {}},
             {"required_tip", UIMap{.visible_name = "Required", .is_required = true, .tip = "type here"}, {}},
             {"optional_default_tip",
              UIMap{.visible_name = "Optional", .is_required = false, .default_value = "5432", .tip = "not shown"}, {}},
             {"password_default",
              UIMap{.visible_name = "Secret", .is_required = false, .default_value = "s3cret", .is_password = true}, {}},
             {"plain", UIMap{.visible_name = "Plain", .is_required = false}, {}}},
            [] { return std::make_shared<FormTestConnConf>(); });
        return c;
    }
};

class NoFieldsConnConf : public RelationalConnConfOf<NoFieldsConnConf> {
public:
    static const ConnConfClass& conn_conf_class()
    {
        static const ConnConfClass c("NoFieldsConnConf", KRVConn::CUSTOM_DB, &ConnConfClass::relational_base(), {},
                                     [] { return std::make_shared<NoFieldsConnConf>(); });
        return c;
    }
};

// validate() answers what the test put here (after the field rules, which all pass).
inline ValidationResult& scripted_validation()
{
    static ValidationResult result;
    return result;
}

class ScriptedConnConf : public RelationalConnConfOf<ScriptedConnConf> {
public:
    static const ConnConfClass& conn_conf_class()
    {
        static const ConnConfClass c(
            "ScriptedConnConf", KRVConn::CUSTOM_DB, &ConnConfClass::relational_base(),
            {{"alpha", UIMap{.visible_name = "Alpha"}, {}},
             {"nameless", UIMap{.visible_name = ""}, {}},
             {"no_ui", std::nullopt, {}},
             {"hidden", UIMap{.auto_display = false, .visible_name = "Hidden Field"}, {}}},
            [] { return std::make_shared<ScriptedConnConf>(); },
            [](const korvanecore::RelationalConnConf&) { return scripted_validation(); });
        return c;
    }
};

// Displays a field named "sql_query": building from the form is a programming error.
class CollidingConnConf : public RelationalConnConfOf<CollidingConnConf> {
public:
    static const ConnConfClass& conn_conf_class()
    {
        static const ConnConfClass c("CollidingConnConf", KRVConn::CUSTOM_DB, &ConnConfClass::relational_base(),
                                     {{"sql_query", UIMap{.visible_name = "Query"}, {}}},
                                     [] { return std::make_shared<CollidingConnConf>(); });
        return c;
    }
};

}  // namespace sql_test
