-- Loads the session saved by ardour-play-save.lua in a new process and plays it again.
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = load_session(os.getenv("GRUMLET_SESSION"), "sess")
assert(s)
for r in s:get_routes():iter() do
  for i = 0, 3 do
    local p = r:nth_plugin(i)
    if not p:isnil() then print("reloaded", r:name(), i, p:display_name()) end
  end
end
local track = nil
for r in s:get_routes():iter() do if r:name() == "Synth" then track = r end end
assert(track, "the Synth track was not restored")
-- The parameter the first process changed before the save (Osc1.PulseWidth, 1 by default).
local proc = nil
for i = 0, 3 do
  local p = track:nth_plugin(i)
  if not p:isnil() and p:display_name() == "Grumlet" then proc = p end
end
assert(proc, "Grumlet was not restored on the Synth track")
local v = ARDOUR.LuaAPI.get_processor_param(proc, 5, true)
print("restored param 5", v)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local peak = -200
for i = 1, 40 do
  ARDOUR.LuaAPI.usleep(50000)
  -- A MIDI track's meter shows its MIDI channel first: the audio channels follow it.
  local meter = track:peak_meter()
  local midi = meter:input_streams():n_midi()
  for c = midi, midi + meter:input_streams():n_audio() - 1 do
    local m = meter:meter_level(c, ARDOUR.MeterType.MeterPeak)
    if m > peak then peak = m end
  end
end
print("after reload, track peak dBFS over 2 s:", peak)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
close_session()
quit()
