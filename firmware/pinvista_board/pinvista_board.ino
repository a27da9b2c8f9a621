// pinvista_board: the firmware that lets pinvista show an Arduino Uno's pins.
//
// Serial at 9600 8N1. The PC sends commands ended by a line feed (a carriage return
// anywhere is ignored):
//   IPORTB, IPORTC, IPORTD  ->  one line "PORTB=<PINB in decimal>\r\n" (PORTC, PORTD alike)
//   NOAUTO                  ->  nothing (the board only ever answers polls)
//   anything else           ->  nothing: empty lines, greetings, unknown or overlong lines
// Every pin stays an input; the firmware drives none. D0/D1 carry the serial line.
//
// A reply is longer than the poll that asks for it (up to 11 bytes against 7), so under
// a burst of polls the transmitter falls behind the receiver. Waiting for room in the
// 64-byte transmit buffer while polls pile up in the 64-byte receive buffer would lose
// polls; so the loop never waits: it reads every byte as it comes, keeps one small entry
// per poll still to answer (port and the value read at poll time), and sends a reply
// only when the transmit buffer has room for all of it. Between events the CPU idles.

#include <avr/sleep.h>

const uint8_t LINE_CAPACITY = 8;       // longer than any command we know
const uint8_t PENDING_CAPACITY = 128;  // replies owed; a power of two (index masks)
const uint8_t REPLY_MAX = 11;          // "PORTB=255\r\n"

char line[LINE_CAPACITY];
uint8_t lineLength = 0;
bool lineOverflowed = false;  // the line outgrew the buffer: drop it at its line feed

char pendingPort[PENDING_CAPACITY];
uint8_t pendingValue[PENDING_CAPACITY];
uint8_t pendingHead = 0;  // next to send
uint8_t pendingCount = 0;

bool lineIs(const char* command)
{
    return lineLength == strlen(command) && memcmp(line, command, lineLength) == 0;
}

void owe(char port, uint8_t value)
{
    if (pendingCount == PENDING_CAPACITY) return;  // only if the PC stops reading for long
    uint8_t slot = (pendingHead + pendingCount) & (PENDING_CAPACITY - 1);
    pendingPort[slot] = port;
    pendingValue[slot] = value;
    pendingCount++;
}

void lineDone()
{
    if (lineOverflowed) return;
    if (lineIs("IPORTB"))
        owe('B', PINB);
    else if (lineIs("IPORTC"))
        owe('C', PINC);
    else if (lineIs("IPORTD"))
        owe('D', PIND);
    // NOAUTO, the greeting, empty and unknown lines: no reply.
}

void take(char c)
{
    if (c == '\r') return;
    if (c == '\n') {
        lineDone();
        lineLength = 0;
        lineOverflowed = false;
        return;
    }
    if (lineLength < LINE_CAPACITY)
        line[lineLength++] = c;
    else
        lineOverflowed = true;
}

// Sends as many owed replies as fit in the transmit buffer now, without waiting.
void sendOwed()
{
    while (pendingCount > 0) {
        char reply[REPLY_MAX + 1] = "PORT";
        reply[4] = pendingPort[pendingHead];
        reply[5] = '=';
        utoa(pendingValue[pendingHead], reply + 6, 10);
        strcat(reply, "\r\n");
        size_t length = strlen(reply);
        if ((size_t)Serial.availableForWrite() < length) return;
        Serial.write(reply, length);
        pendingHead = (pendingHead + 1) & (PENDING_CAPACITY - 1);
        pendingCount--;
    }
}

void setup()
{
    // All pins keep their reset state: inputs without pull-ups.
    // No PWM is used: stop timers 1 and 2, which the core starts for analogWrite. Timer 0
    // (millis) stays. Fewer wake-ups, and a simulated board runs far lighter.
    TCCR1B = 0;
    TCCR2B = 0;
    Serial.begin(9600);
    set_sleep_mode(SLEEP_MODE_IDLE);  // the UART and timer 0 keep running and wake us
}

void loop()
{
    while (Serial.available() > 0) take((char)Serial.read());
    sendOwed();
    // Idle until the next interrupt: a received byte, a byte sent, or timer 0 (1 ms).
    // An interrupt just before the sleep only delays us to the next one.
    sleep_mode();
}
