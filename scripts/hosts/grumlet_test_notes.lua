ardour { ["type"] = "dsp", name = "Grumlet Test Notes", category = "Utility", license = "MIT", author = "Grumlet", description = [[Strikes a C major chord every half second for a quarter second.]] }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end
local pos = 0
local rate = 48000
function dsp_init (r) rate = r end
function dsp_run (_, _, n_samples)
  local cnt = 1
  local period = math.floor(rate / 2)
  for i = 1, n_samples do
    local phase = (pos + i - 1) % period
    if phase == 0 or phase == math.floor(period / 2) then
      local status = phase == 0 and 0x90 or 0x80
      for _, n in ipairs({60, 64, 67}) do
        midiout[cnt] = { time = i, data = { status, n, 100 } }
        cnt = cnt + 1
      end
    end
  end
  pos = pos + n_samples
end
