#pragma once
// Path texts as POSIX reads them, whatever the platform: node paths and object keys use "/".

#include <QString>

// Everything before the last "/", with its trailing slashes removed unless it is made of
// slashes only; "" when there is no "/". "/data/sales" -> "/data", "/data" -> "/",
// "a//b" -> "a", "//b" -> "//", "jan.csv" -> "".
QString posix_dirname(const QString& path);

// The folder that holds a selected key: the dirname of the key less one trailing "/".
// "sales/2023/" -> "sales", "sales/2023/jan.csv" -> "sales/2023", "jan.csv" and "sales/" -> "".
QString containing_folder(const QString& key);
