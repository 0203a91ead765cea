/*
 * Builds the text forms of the non-database configurations: each to_text starts with class_name
 * and ends with the shared sampling_text. S3ConnConf's constructor moves its argument bundle into
 * the members.
 */
#include "host_interfaces/korvanecore/rpc_base.h"

namespace korvanecore {

// The three sampling fields in this fixed order close every to_text here and the relational one
// too.
QString ConnConf::sampling_text() const
{
    return QString("sampling_method=%1, sample_size=%2, sample_size_app=%3")
        .arg(text_or_none(sampling_method), text_or_none(sample_size), text_or_none(sample_size_app));
}

// Used by kinds without a to_text of their own, such as InMemoryConnConf, whose table is not
// printed.
QString ConnConf::to_text() const
{
    return class_name() + "(" + sampling_text() + ")";
}

QString LocalFileConnConf::to_text() const
{
    return class_name() + "(file_path=" + text_or_none(file_path) + ", " + sampling_text() + ")";
}

QString NodeFileConnConf::to_text() const
{
    return class_name() + "(file_path=" + text_or_none(file_path) + ", " + sampling_text() + ")";
}

// Members of the ConnConf base cannot appear in this initializer list, so the sampling fields are
// assigned in the body; sample_size_app is not in Args and stays empty.
S3ConnConf::S3ConnConf(Args args)
    : aws_access_key_id(std::move(args.aws_access_key_id)),
      aws_secret_access_key(std::move(args.aws_secret_access_key)),
      s3_bucket(std::move(args.s3_bucket)),
      s3_keys(std::move(args.s3_keys))
{
    sampling_method = std::move(args.sampling_method);
    sample_size = args.sample_size;
}

QString S3ConnConf::to_text() const
{
    // Keys print as a bracketed, comma-joined list; neither the access key id nor the secret key
    // is printed.
    return class_name() + "(s3_bucket=" + text_or_none(s3_bucket) + ", s3_keys=" +
           (s3_keys ? "[" + s3_keys->join(", ") + "]" : QString("None")) + ", " + sampling_text() + ")";
}

}  // namespace korvanecore
