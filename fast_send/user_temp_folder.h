#pragma once
// The folder of this user where quick upload makes its folders. The application's temporary
// folder (korvane/ under the system's) is used only when it is a folder, not a link, owned by
// this user and writable by nobody else; otherwise a private folder of this user's is made beside
// it (its name, "-" and a random part; mkdtemp, mode 0700) and the debug log says why. Either is
// held open, and share-locked (flock), while the application uses it: what is made in it is
// reached through that descriptor, and no other run of the application removes it meanwhile.
//
// Thread contract: any thread.

#include <QString>

#include <functional>
#include <memory>

class UserTempFolder {
public:
    // The folder for `temp_folder`, the same object on every call while it stands. Null, with
    // `error` set, when `temp_folder` does not exist (it is not made here) or no private folder
    // could be made beside it.
    static std::shared_ptr<const UserTempFolder> of(const QString& temp_folder, QString& error);

    // The private folders that earlier runs made beside `temp_folder` and no running application
    // holds (the run was killed, say): each is handed to `empty_out` (its descriptor, held
    // exclusively meanwhile) and removed when nothing is left in it. Returns how many went.
    static int sweep_left(const QString& temp_folder, const std::function<void(int folder)>& empty_out);

    // At quit: lets go of the folder of `temp_folder`, and removes it when nothing is in it and
    // no other running application uses it.
    static void release(const QString& temp_folder);

    UserTempFolder(QString parent_path, QString name, int fd);
    ~UserTempFolder();
    UserTempFolder(const UserTempFolder&) = delete;
    UserTempFolder& operator=(const UserTempFolder&) = delete;

    QString path() const { return _parent_path + '/' + _name; }
    // The folder, open (O_RDONLY | O_DIRECTORY) for as long as this object lives.
    int descriptor() const { return _fd; }

private:
    const QString _parent_path;
    const QString _name;
    const int _fd;
};
