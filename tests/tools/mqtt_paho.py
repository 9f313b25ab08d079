#!/usr/bin/python3
# A second MQTT client library beside the mosquitto tools: Debian's
# paho-mqtt speaks MQTT 5 to the centre and checks what only MQTT 5 shows.
#   meta HOST PORT USER PASSWORD PREFIX ID: the retained status and the
#     state of ID carry Content Type application/json and the Payload
#     Format Indicator; a command with user properties, a response topic
#     and correlation data is answered on P/results and on the response
#     topic, each with the user properties and the correlation data.
#     (The mutations that show it: no Content Type in the link's
#     properties; the request's user properties not echoed.)
# Prints "ok" and ends 0, or says what is wrong and ends 1; waits at most 20 s.
import sys
import threading

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

host, port, user, password, prefix, tid = sys.argv[2:8]
replies = "paho/replies/%d" % threading.get_ident()
got = {}
ready = threading.Event()
done = threading.Event()


def on_connect(client, userdata, flags, rc, properties=None):
    client.subscribe([(prefix + "/#", 1), (replies, 1)])


def on_message(client, userdata, msg):
    got.setdefault(msg.topic, []).append(msg)
    if msg.topic == prefix + "/status":
        ready.set()
    if prefix + "/results" in got and replies in got:
        done.set()


client = mqtt.Client(client_id="paho-check", protocol=mqtt.MQTTv5)
client.username_pw_set(user, password)
client.on_connect = on_connect
client.on_message = on_message
client.connect(host, int(port))
client.loop_start()
problems = []
if not ready.wait(20):
    problems.append("no retained status came")
else:
    props = Properties(PacketTypes.PUBLISH)
    props.UserProperty = [("trace", "t-1"), ("who", "paho")]
    props.ResponseTopic = replies
    props.CorrelationData = b"c-9"
    client.publish(prefix + "/commands/centre/users", b"", qos=1, properties=props)
    if not done.wait(20):
        problems.append("no answer on %s and %s" % (prefix + "/results", replies))


def json_metadata(msg, what):
    p = getattr(msg, "properties", None)
    if getattr(p, "ContentType", None) != "application/json":
        problems.append("%s: content type %r" % (what, getattr(p, "ContentType", None)))
    if getattr(p, "PayloadFormatIndicator", None) != 1:
        problems.append("%s: payload format %r" % (what, getattr(p, "PayloadFormatIndicator", None)))


if not problems:
    json_metadata(got[prefix + "/status"][0], "the status")
    state = got.get("%s/terminals/%s/state" % (prefix, tid))
    if not state:
        problems.append("no state of %s" % tid)
    else:
        json_metadata(state[0], "the state")
    for topic in (prefix + "/results", replies):
        answer = got[topic][-1]
        json_metadata(answer, "the answer on " + topic)
        p = answer.properties
        if sorted(getattr(p, "UserProperty", [])) != [("trace", "t-1"), ("who", "paho")]:
            problems.append("%s: user properties %r" % (topic, getattr(p, "UserProperty", None)))
        if getattr(p, "CorrelationData", None) != b"c-9":
            problems.append("%s: correlation %r" % (topic, getattr(p, "CorrelationData", None)))
client.loop_stop()
client.disconnect()
print("\n".join(problems) if problems else "ok")
sys.exit(1 if problems else 0)
