#include "engine/sip/MakeCallBody.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MakeCallBody, ReadsTheThreeKeysInOrder)
{
    struct Case {
        const char* what;
        std::string body;
        bool reads;
        std::string source;
        std::string destination;
    };
    const std::vector<Case> cases = {
        {"the PBX's request", "source:200\r\ndestination:300\r\ndisplayname:Reception\r\n", true, "Reception[#/]200",
            "300"},
        {"no line end at the end", "source:200\r\ndestination:300\r\ndisplayname:Reception", true, "Reception[#/]200",
            "300"},
        {"values as they stand", "source: 200 \r\n\r\n  destination:300\r\n\r\n\tdisplayname: R ", true, " R [#/] 200 ",
            "300"},
        {"folded value", "source:200\r\n 201\r\ndestination:300\r\ndisplayname:R\r\n", true, "R[#/]200\r\n 201",
            "300"},
        {"escaped line end", "source:20\\\r\n0\r\ndestination:300\r\ndisplayname:R\r\n", true, "R[#/]20\\\r\n0", "300"},
        {"escaped backslash ends the value", "source:20\\\\\r\ndestination:300\r\ndisplayname:R\r\n", true,
            "R[#/]20\\\\", "300"},
        {"empty values", "source:\r\ndestination:\r\ndisplayname:\r\n", true, "[#/]", ""},
        {"capitalised key", "Source:200\r\ndestination:300\r\ndisplayname:Reception\r\n", false, "", ""},
        {"bare LF", "source:200\ndestination:300\ndisplayname:Reception\n", false, "", ""},
        {"keys out of order", "destination:300\r\nsource:200\r\ndisplayname:R\r\n", false, "", ""},
        {"no display name", "source:200\r\ndestination:300\r\n", false, "", ""},
        {"blank before the first key", " source:200\r\ndestination:300\r\ndisplayname:R\r\n", false, "", ""},
        {"empty", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = ReadMakeCallBody(c.body);
        ASSERT_EQ(request.has_value(), c.reads);
        if (!request)
            continue;
        EXPECT_EQ(request->source, c.source);
        EXPECT_EQ(request->destination, c.destination);
    }
}
