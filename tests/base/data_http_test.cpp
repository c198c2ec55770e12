// HTTP dates of Last-Modified and the conditional headers: the fixed form in GMT and nothing else.
#include <gtest/gtest.h>

#include "base/http.hpp"

TEST(DataHttp, EscreveELeAFormaFixa) {
  EXPECT_EQ(dataHttp(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(lerDataHttp("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  for (time_t t : {time_t(0), time_t(951782400), time_t(1767225599), time_t(4102444800)})
    EXPECT_EQ(lerDataHttp(dataHttp(t)), t) << dataHttp(t);
}

TEST(DataHttp, RecusaOutrasFormas) {
  for (const char* texto : {
           "",
           "Sun, 06 Nov 1994 08:49:37",          // no zone
           "Sun, 06 Nov 1994 08:49:37 GMT x",    // something after
           "Sunday, 06-Nov-94 08:49:37 GMT",     // the obsolete RFC 850 form
           "Sun Nov  6 08:49:37 1994",           // asctime
           "Sun, 06 Nol 1994 08:49:37 GMT",      // no such month
           "Sun, 06 Nov 1994 25:49:37 GMT",      // no such hour
           "Sun, 06 Nov 1994 08:49 GMT",         // no seconds
           "Sun, 6 Nov 1994 08:49:37 GMT",       // one digit
           "Sun, 06 Nov 1994 08:49:3x GMT",
           "ontem",
       })
    EXPECT_FALSE(lerDataHttp(texto)) << texto;
}
