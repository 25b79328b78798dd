#pragma once

// How an ended Skype call ends its PBX call: the texts for the log and the SIP code, chosen from the Skype
// call's final status and its end reason.
struct SkypeCallEnd {
    const char* statusText;
    const char* reasonText;
    // 0 when neither the status nor the reason gives one.
    int sipCode;
};

SkypeCallEnd skypeCallEnd(long status, long reason);

// The code to end a PBX call with: a ringing call can only be refused with a final failure (300 to 699),
// so a success or a missing code becomes 480 (temporarily unavailable). Established calls take no code.
int pbxRefusalCode(int sipCode);
