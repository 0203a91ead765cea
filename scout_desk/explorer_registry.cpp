/*
 * Collects the explorer classes compiled into this build into a registry of name and factory
 * pairs, in the order they are added. Each build flag decides whether its explorers exist: an
 * absent flag drops its classes and the later entries move up. The templated add wraps each
 * class's constructor in a factory taking the six shared explorer arguments.
 */
#include "scout_desk/explorer_registry.h"

#ifdef SCOUT_HAS_DISK_SCOUT
#include "disk_scout/local_file_explorer.h"
#endif
#ifdef SCOUT_HAS_REMOTE_SCOUT
#include "remote_scout/node_file_explorer.h"
#endif
#ifdef SCOUT_HAS_BUCKET_SCOUT
#include "bucket_scout/s3_explorer.h"
#endif
#ifdef SCOUT_HAS_SQL_SCOUT
#include "sql_scout/database_explorers.h"
#endif

ExplorerRegistry ExplorerRegistry::standard()
{
    ExplorerRegistry registry;
#ifdef SCOUT_HAS_DISK_SCOUT
    registry.add<LocalFileExplorer>("LocalFileExplorer");
#endif
#ifdef SCOUT_HAS_REMOTE_SCOUT
    registry.add<NodeFileExplorer>("NodeFileExplorer");
#endif
#ifdef SCOUT_HAS_BUCKET_SCOUT
    registry.add<S3Explorer>("S3Explorer");
#endif
#ifdef SCOUT_HAS_SQL_SCOUT
    // The adds can be chained because each one returns the same registry by reference.
    registry.add<RedshiftExplorer>("RedshiftExplorer")
        .add<AthenaExplorer>("AthenaExplorer")
        .add<SnowflakeExplorer>("SnowflakeExplorer")
        .add<HiveHadoopExplorer>("HiveHadoopExplorer")
        .add<PostgreSQLExplorer>("PostgreSQLExplorer")
        .add<MYSQLExplorer>("MYSQLExplorer")
        .add<SqLiteExplorer>("SqLiteExplorer")
        .add<MSSQLExplorer>("MSSQLExplorer")
        .add<OracleExplorer>("OracleExplorer")
        .add<ElasticSearchExplorer>("ElasticSearchExplorer")
        .add<AWSElasticSearchExplorer>("AWSElasticSearchExplorer")
        .add<CustomExplorer>("CustomExplorer");
#endif
    // The caller gets the entries vector in add order.
    return registry;
}
