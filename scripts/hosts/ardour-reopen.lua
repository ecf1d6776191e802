-- Opens the saved session in a new process, prints the value of Grumlet's parameter number
-- GRUMLET_PARAM as the restored instance reports it, plays two seconds and prints the track's
-- peak level.
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = load_session(os.getenv("GRUMLET_SESSION"), "sess")
assert(s)
local track = s:route_by_name("Synth")
assert(not track:isnil(), "no track Synth")
local param = tonumber(os.getenv("GRUMLET_PARAM"))
for i = 0, 3 do
  local p = track:nth_plugin(i)
  if not p:isnil() and p:display_name() == "Grumlet" then
    local v = ARDOUR.LuaAPI.get_processor_param(p, param, true)
    print(string.format("restored instance: parameter %d = %.6f", param, v))
  end
end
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
print(string.format("track peak over 2 s: %.1f dBFS", peak))
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
close_session()
quit()
