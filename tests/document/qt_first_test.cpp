// Qt headers first, the engine after them: with QT_NO_KEYWORDS no Qt macro may rewrite a name in the engine.
#include <QObject>
#include <QString>

#include "database.h"
#include "entry_map.h"

#include <gtest/gtest.h>

TEST(QtFirst, EngineHeadersBuildAfterQt) {
  quenz::DataBase db;
  EXPECT_FALSE(db.Opened);
}
