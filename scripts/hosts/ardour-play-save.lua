-- Creates an Ardour session with Grumlet as the instrument of a MIDI track, plays a chord
-- generator into it for two seconds, prints the track meter and saves the session.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
print("backend", AudioEngine:current_backend_name())
AudioEngine:start(false)
local s = create_session(os.getenv("GRUMLET_SESSION"), "sess", 48000)
assert(s)
local found = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == (os.getenv("PLUG") or "Grumlet") then found = p; print("listed:", p.name, p.unique_id, p.type) end
end
assert(found, "Grumlet not listed")
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, found, nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tl:front()
local proc = track:nth_plugin(0)
local gen = ARDOUR.LuaAPI.new_luaproc(s, "Grumlet Test Notes")
print("note generator nil?", gen:isnil())
track:add_processor_by_index(gen, 0, nil, true)
print("plugin nil?", proc:isnil())

local pi = proc:to_insert()
local plug = pi:plugin(0)
print("params", plug:parameter_count(), plug:name(), plug:label())
ARDOUR.LuaAPI.set_processor_param(proc, 5, 0.25)
local ok, v = ARDOUR.LuaAPI.get_processor_param(proc, 5, true)
print("param 5 now", ok, v)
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
print("track peak dBFS over 2 s:", peak)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
print("saved", s:save_state("", false, false, false, false, false))
close_session()
quit()
