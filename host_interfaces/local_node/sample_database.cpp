/*
 * Writes a fixed demonstration SQLite database whose contents come out identical on every run and
 * every machine. A seeded number generator feeds fill(), which uses Inserter to add customers,
 * then products, then orders that refer to both. write_sample_database builds the file under a
 * temporary ".part" name on a connection of its own, in one transaction, and renames it into place
 * only after a successful commit. On any failure it removes the connection and the partial file,
 * so `path` either appears complete or does not appear.
 */
#include "host_interfaces/local_node/sample_database.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <stdexcept>
#include <vector>

namespace local_node {

namespace {

// The same numbers on every machine.
class Numbers {
public:
    // One 64-bit linear congruential step, then bits 33 and up reduced modulo `bound`, giving 0 to
    // bound-1 (next(20) gives 0..19); `bound` must be positive.
    int next(int bound)
    {
        _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((_state >> 33) % static_cast<quint64>(bound));
    }

private:
    // The fixed seed is why every machine gets the same rows. Each value in fill() depends on
    // every earlier call, so adding, removing or reordering a call changes all the rows after it.
    quint64 _state = 20240101;
};

const char* const FIRST_NAMES[] = {"Anna", "Bruno", "Chen", "Dana", "Emil", "Fiona", "Goran", "Hana", "Ivan", "Julia",
                                   "Kofi", "Lena", "Mateo", "Nora", "Omar", "Priya", "Quinn", "Rosa", "Sven", "Tariq"};
const char* const LAST_NAMES[] = {"Adler", "Costa", "Wei", "Evans", "Fischer", "O'Neil", "Horvat", "Ito", "Jensen",
                                  "Kowalski", "Larsen", "Moreau", "Nakamura", "Okafor", "Petrov", "Quintero", "Rossi",
                                  "Silva", "Tanaka", "Novak"};
const char* const CITIES[][2] = {{"Berlin", "Germany"},  {"Lisbon", "Portugal"}, {"Shanghai", "China"},
                                 {"Toronto", "Canada"},  {"Dublin", "Ireland"},  {"Oslo", "Norway"},
                                 {"Madrid", "Spain"},    {"Lagos", "Nigeria"},   {"Osaka", "Japan"},
                                 {"Santiago", "Chile"},  {"Krakow", "Poland"},   {"Pune", "India"}};
const char* const CATEGORIES[] = {"Paper", "Writing", "Office", "Storage", "Electronics"};
const char* const ITEMS[][8] = {
    {"Notebook A5", "Notebook A4", "Sticky notes", "Printer paper", "Index cards", "Envelopes", "Graph pad", "Sketchbook"},
    {"Pencil", "Ballpoint pen", "Gel pen", "Marker", "Highlighter", "Fountain pen", "Crayons", "Fineliner"},
    {"Stapler", "Hole punch", "Scissors", "Tape dispenser", "Paper clips", "Ruler", "Calculator", "Desk lamp"},
    {"Folder", "Binder", "Archive box", "Drawer unit", "Magazine file", "Document wallet", "Shelf", "Label maker"},
    {"USB stick", "Mouse", "Keyboard", "Headset", "Webcam", "Charger", "Monitor arm", "Power strip"}};
// "delivered" appears three times, so about three orders in seven get it.
const char* const STATUSES[] = {"delivered", "delivered", "delivered", "shipped", "pending", "cancelled", "returned"};
const char* const NOTES[] = {"Leave at the door, please", "Customer said \"urgent\"", "Two parcels:\nthe second one later",
                             "Gift wrap, no invoice in the box"};

// Runs a prepared statement once per row; throws on the first error.
class Inserter {
public:
    // The statement is prepared once in the constructor, and row() reuses it for every row.
    Inserter(QSqlDatabase& db, const QString& sql, const QString& path) : _query(db), _path(path)
    {
        if (!_query.prepare(sql))
            _fail();
    }

    // Binds the values by position, one per placeholder. An empty list runs the statement as it
    // is, which is how the schema statements are run.
    void row(const QVariantList& values)
    {
        for (int i = 0; i < values.size(); ++i)
            _query.bindValue(i, values[i]);
        if (!_query.exec())
            _fail();
    }

private:
    [[noreturn]] void _fail() const
    {
        // The message names the target path and includes the driver's error text.
        throw std::runtime_error(
            QStringLiteral("Cannot write the sample database %1: %2").arg(_path, _query.lastError().text()).toStdString());
    }

    QSqlQuery _query;
    QString _path;
};

const QStringList SCHEMA = {
    "CREATE TABLE customers (customer_id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, city TEXT, "
    "country TEXT, signup_date DATE, is_active BOOLEAN, credit_limit REAL)",
    "CREATE TABLE products (product_id INTEGER PRIMARY KEY, name TEXT NOT NULL, category TEXT, unit_price REAL, "
    "weight_kg REAL, in_stock INTEGER, thumbnail BLOB)",
    "CREATE TABLE orders (order_id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers, "
    "product_id INTEGER REFERENCES products, ordered_at TIMESTAMP, quantity INTEGER, unit_price REAL, "
    "discount REAL, status TEXT, note TEXT)",
    "CREATE INDEX orders_by_customer ON orders (customer_id)",
};

void fill(QSqlDatabase& db, const QString& path)
{
    Numbers numbers;
    // Customers come first because orders refer to customer ids 1..1000.
    Inserter customers(db, "INSERT INTO customers VALUES (?, ?, ?, ?, ?, ?, ?, ?)", path);
    const QDate first_signup(2019, 1, 1);
    for (int id = 1; id <= 1000; ++id) {
        const QString first = FIRST_NAMES[numbers.next(20)];
        const QString last = LAST_NAMES[numbers.next(20)];
        const auto* city = CITIES[numbers.next(12)];
        // Lowercased with apostrophes removed ("O'Neil" becomes "oneil"), and the id is appended,
        // so every email is distinct even when names repeat.
        const QString email = (first + "." + last).toLower().remove('\'') + QString::number(id) + "@example.com";
        // Every 17th customer has a NULL email, every 9th is inactive (0), and every 11th has a
        // NULL credit limit. The others get 500 times 1..20, that is 500 to 10000. Signup is the
        // first signup date plus 0..1799 days.
        customers.row({id, first + " " + last, id % 17 == 0 ? QVariant() : email, city[0], city[1],
                       first_signup.addDays(numbers.next(1800)).toString(Qt::ISODate), id % 9 == 0 ? 0 : 1,
                       id % 11 == 0 ? QVariant() : QVariant(500.0 * (1 + numbers.next(20)))});
    }

    Inserter products(db, "INSERT INTO products VALUES (?, ?, ?, ?, ?, ?, ?)", path);
    std::vector<double> prices;
    for (int id = 1; id <= 40; ++id) {
        // Each of the 5 categories takes 8 consecutive ids: id 9 gives category 1, "Writing", and
        // item (9-1)%8 = 0, "Pencil".
        const int category = (id - 1) / 8;
        // (50 + 0..4949) / 100 gives 0.50 to 49.99.
        const double price = (50 + numbers.next(4950)) / 100.0;
        // Kept by product id minus one, so each order copies the unit price of the product it
        // names.
        prices.push_back(price);
        QByteArray thumbnail(8, '\0');
        for (char& byte : thumbnail)
            byte = static_cast<char>(numbers.next(256));
        // Category 4 (Electronics) has a NULL weight. Other weights are 0.005 to 2.004 kg, and
        // stock is 0..499.
        products.row({id, ITEMS[category][(id - 1) % 8], CATEGORIES[category], price,
                      category == 4 ? QVariant() : QVariant((5 + numbers.next(2000)) / 1000.0), numbers.next(500),
                      thumbnail});
    }

    Inserter orders(db, "INSERT INTO orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", path);
    const QDateTime first_order(QDate(2024, 1, 1), QTime(8, 0));
    for (int id = 1; id <= 5000; ++id) {
        const int product = 1 + numbers.next(40);
        // Orders are 5400 s apart plus under 3600 s of jitter, so their times strictly increase
        // with id. Order 2 falls between 10800 and 14399 s after the first order time.
        const QDateTime at = first_order.addSecs(id * 5400LL + numbers.next(3600));
        // Draws 0..2 (three in ten) become discounts of 0.05, 0.10 or 0.15; the other draws leave
        // the discount NULL.
        const int discount = numbers.next(10);
        // Every 13th order has a note, cycling through NOTES: id 13 gets NOTES[1], id 26 gets
        // NOTES[2].
        orders.row({id, 1 + numbers.next(1000), product, at.toString("yyyy-MM-dd HH:mm:ss"), 1 + numbers.next(20),
                    prices[static_cast<size_t>(product - 1)], discount < 3 ? QVariant(0.05 * (discount + 1)) : QVariant(),
                    STATUSES[numbers.next(7)], id % 13 == 0 ? QVariant(NOTES[(id / 13) % 4]) : QVariant()});
    }
}

}  // namespace

void write_sample_database(const QString& path)
{
    if (QFile::exists(path))
        throw std::runtime_error(QStringLiteral("The sample database %1 exists already").arg(path).toStdString());
    // The database is built under this name and takes `path` only once it is complete.
    const QString part = path + ".part";
    // Clears a ".part" left by an earlier failed run, whose tables would otherwise make the CREATE
    // TABLE statements fail.
    QFile::remove(part);
    // A unique connection name keeps concurrent writers, or other connections of the process, from
    // sharing a connection.
    const QString name = "scout-sample-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(part);
        if (!db.open())
            throw std::runtime_error(
                QStringLiteral("Cannot write the sample database %1: %2").arg(path, db.lastError().text()).toStdString());
        // A single transaction makes the inserts fast; nothing is kept unless the commit succeeds.
        db.transaction();
        for (const QString& statement : SCHEMA)
            Inserter(db, statement, path).row({});
        fill(db, path);
        if (!db.commit())
            throw std::runtime_error(
                QStringLiteral("Cannot write the sample database %1: %2").arg(path, db.lastError().text()).toStdString());
        db.close();
    } catch (...) {
        // By this point `db` has already gone out of scope, so removing the connection leaves no
        // handle still open.
        QSqlDatabase::removeDatabase(name);
        QFile::remove(part);
        throw;
    }
    QSqlDatabase::removeDatabase(name);
    // QFile::rename does not overwrite, so a file that appeared at `path` in the meantime is kept
    // and the copy is discarded.
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        throw std::runtime_error(QStringLiteral("Cannot write the sample database %1").arg(path).toStdString());
    }
}

}  // namespace local_node
